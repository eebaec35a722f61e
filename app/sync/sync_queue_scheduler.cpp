#include "sync/sync_queue_scheduler.h"

#include "base/time_limit.h"

#include <QPointer>

#include <utility>

SyncQueueScheduler::SyncQueueScheduler(
    ConnectTo connectTo, OnConnectTimeout onConnectTimeout, QObject* parent)
    : QObject(parent)
    , connectTo_(std::move(connectTo))
    , onConnectTimeout_(std::move(onConnectTimeout))
    , scheduler_(qtTimeoutScheduler(this))
{
}

SyncQueueScheduler::~SyncQueueScheduler()
{
    // A loop suspended in a wait resumes, sees that the scheduler is gone and ends.
    dispose();
}

void SyncQueueScheduler::enqueue(const QString& deviceId)
{
    if (disposed_)
        return;
    if (!queue_.contains(deviceId))
        queue_.append(deviceId);
    // The loop runs on by itself; dropping its task does not end it.
    auto pumping = _pump();
}

QCoro::Task<void> SyncQueueScheduler::_pump()
{
    // A running loop takes the new ids itself.
    if (running_ || current_ || disposed_ || queue_.isEmpty())
        co_return;
    running_ = true;
    const QPointer<SyncQueueScheduler> self(this);
    while (!queue_.isEmpty()) {
        const QString deviceId = queue_.takeFirst();
        current_ = deviceId;
        bool connecting = true;
        try {
            // The step itself has the connect time-out too: a registration or dial that does not
            // end holds the queue no longer than a connection that never opens.
            auto connection = withinTimeLimit<void>(connectTo_(deviceId), connectTimeout, scheduler_);
            co_await std::move(connection);
        } catch (const TimeLimitExceeded&) {
            connecting = false;
            if (self && !disposed_ && onConnectTimeout_)
                onConnectTimeout_(deviceId);
        } catch (...) {
            // The engine reports its own failures; a step that raised anyway is not awaited
            // for 40 seconds, and must not leave the devices behind it unsynced.
            connecting = false;
        }
        if (!self)
            co_return;
        if (connecting && !disposed_) {
            auto settling = _waitForSettled(deviceId);
            co_await std::move(settling);
            if (!self)
                co_return;
        }
        current_.reset();
        if (settleDevice_ == deviceId)
            settleDevice_.reset();
        if (disposed_)
            break;
    }
    running_ = false;
    current_.reset();
    Q_EMIT drained();
}

QCoro::Task<void> SyncQueueScheduler::_waitForSettled(QString deviceId)
{
    // The device settled before its wait began (it failed while being dialled).
    if (settleDevice_ == deviceId) {
        settleDevice_.reset();
        co_return;
    }
    const auto wait = std::make_shared<SettleWait>();
    settleWaiter_ = wait;
    settleDevice_ = deviceId;
    const QPointer<SyncQueueScheduler> self(this);
    const std::weak_ptr<SettleWait> weak = wait;
    scheduler_(settleTimeout, [self, weak, deviceId] {
        const std::shared_ptr<SettleWait> alive = weak.lock();
        if (!self || !alive || alive->isFinished())
            return;
        // The device is left syncing in the background; its late reports find no wait.
        if (self->settleDevice_ == deviceId) {
            self->settleDevice_.reset();
            self->settleWaiter_.reset();
        }
        alive->finish(false);
    });
    SettleWait::Awaiter awaiter { wait };
    co_await awaiter;
}

void SyncQueueScheduler::notifySettled(const QString& deviceId)
{
    cancelConnectTimeout(deviceId);
    if (settleWaiter_ && settleDevice_ == deviceId) {
        settleDevice_.reset();
        std::exchange(settleWaiter_, nullptr)->finish(true);
        return;
    }
    // Reported before the wait began: the wait that follows returns at once.
    if (!settleWaiter_ && current_ == deviceId)
        settleDevice_ = deviceId;
}

void SyncQueueScheduler::armConnectTimeout(const QString& deviceId)
{
    if (disposed_)
        return;
    cancelConnectTimeout(deviceId);
    const quint64 timerId = ++lastTimerId_;
    connectTimers_.insert(deviceId, timerId);
    const QPointer<SyncQueueScheduler> self(this);
    scheduler_(connectTimeout, [self, deviceId, timerId] {
        if (!self)
            return;
        // A cancelled or re-armed timer no longer matches and fires nothing.
        const auto found = self->connectTimers_.constFind(deviceId);
        if (found == self->connectTimers_.constEnd() || *found != timerId)
            return;
        self->connectTimers_.erase(found);
        if (self->onConnectTimeout_)
            self->onConnectTimeout_(deviceId);
    });
}

void SyncQueueScheduler::cancelConnectTimeout(const QString& deviceId)
{
    connectTimers_.remove(deviceId);
}

void SyncQueueScheduler::clear()
{
    queue_.clear();
    connectTimers_.clear();
}

void SyncQueueScheduler::dispose()
{
    clear();
    disposed_ = true;
    settleDevice_.reset();
    if (const std::shared_ptr<SettleWait> wait = std::exchange(settleWaiter_, nullptr))
        wait->finish(false);
}
