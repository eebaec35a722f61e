#include "data/store/store_watch.h"

#include "base/clock.h"

StoreWatch::StoreWatch(int quietMs, QObject* parent)
    : QObject(parent)
    , quietMs_(quietMs)
{
    quietTimer_.setSingleShot(true);
    quietTimer_.setTimerType(Qt::PreciseTimer);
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
    ++announcements_;
    settled_ = false;
    Q_EMIT changeAnnounced();
    if (quietMs_ < 0) {
        reread();
        return;
    }
    const qint64 now = Clock::instance().nowMs();
    // The burst before this announcement went quiet long enough, even though the timer has
    // not had its turn yet: it gets its own read.
    if (pending_ && now - lastAnnouncementMs_ >= quietMs_) {
        pending_ = false;
        reread();
    }
    pending_ = true;
    lastAnnouncementMs_ = now;
    quietTimer_.start(quietMs_);
}

void StoreWatch::onQuiet()
{
    if (finished_ || !pending_)
        return;
    const qint64 quietFor = Clock::instance().nowMs() - lastAnnouncementMs_;
    // Not quiet long enough on the clock yet: look again when it could be. A clock set back
    // does not hold the read up.
    if (quietFor >= 0 && quietFor < quietMs_) {
        quietTimer_.start(int(quietMs_ - quietFor));
        return;
    }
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

void StoreWatch::readSucceeded(quint64 heardAtIssue)
{
    settled_ = heardAtIssue == announcements_;
    lastError_.reset();
    Q_EMIT changed();
}

void StoreWatch::readFailed(const QString& message, quint64 heardAtIssue)
{
    settled_ = heardAtIssue == announcements_;
    lastError_ = message;
    Q_EMIT failed(message);
}
