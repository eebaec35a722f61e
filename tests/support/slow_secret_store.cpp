/*
 * Keeps secrets in an in-memory hash, which write() touches only after its coroutine has slept for
 * roundTrip_.
 */
#include "support/slow_secret_store.h"

#include <QCoro/QCoroTimer>

SlowSecretStore::SlowSecretStore(std::chrono::milliseconds roundTrip)
    : roundTrip_(roundTrip)
{
}

QString SlowSecretStore::read(const QString& key) const
{
    return values_.value(key);
}

QCoro::Task<void> SlowSecretStore::write(QString key, QString value)
{
    auto answering = QCoro::sleepFor(roundTrip_);
    co_await std::move(answering);
    // An empty value removes the key, so storedSecretKeys() no longer lists it.
    if (value.isEmpty())
        values_.remove(key);
    else
        values_.insert(key, value);
}

QCoro::Task<void> SlowSecretStore::preload()
{
    co_return;
}

QStringList SlowSecretStore::storedSecretKeys() const
{
    return values_.keys();
}
