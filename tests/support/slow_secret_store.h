#pragma once

#include "core/secret_store.h"

#include <QHash>

#include <chrono>

// Writes that take a round trip, as the keychain's do: what reads see changes only when the
// write has returned.
class SlowSecretStore : public SecretStore {
public:
    explicit SlowSecretStore(std::chrono::milliseconds roundTrip = std::chrono::milliseconds(30));

    QString read(const QString& key) const override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> preload() override;

protected:
    QStringList storedSecretKeys() const override;

private:
    std::chrono::milliseconds roundTrip_;
    QHash<QString, QString> values_;
};
