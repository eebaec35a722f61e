#include "data/store/store_watch.h"

StoreWatch::StoreWatch(int quietMs, QObject* parent)
    : QObject(parent)
    , quietMs_(quietMs)
{
    quietTimer_.setSingleShot(true);
    if (quietMs_ >= 0)
        quietTimer_.setInterval(quietMs_);
    connect(&quietTimer_, &QTimer::timeout, this, &StoreWatch::onQuiet);
}

StoreWatch::~StoreWatch() = default;

void StoreWatch::startReading()
{
    if (!finished_)
        reread();
}

void StoreWatch::notifyChange()
{
    if (finished_)
        return;
    if (quietMs_ < 0) {
        reread();
        return;
    }
    pending_ = true;
    quietTimer_.start();
}

void StoreWatch::onQuiet()
{
    if (finished_ || !pending_)
        return;
    pending_ = false;
    reread();
}

void StoreWatch::finish()
{
    if (finished_)
        return;
    finished_ = true;
    pending_ = false;
    quietTimer_.stop();
    Q_EMIT finished();
}

void StoreWatch::readSucceeded()
{
    lastError_.reset();
    Q_EMIT changed();
}

void StoreWatch::readFailed(const QString& message)
{
    lastError_ = message;
    Q_EMIT failed(message);
}
