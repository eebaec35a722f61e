#pragma once

#include "sync/one_shot_wait.h"
#include "sync/timeout_scheduler.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Works through the paired devices one at a time: starts the connection to the first queued
// device, then waits until that device's sync has settled (synced or failed) or 40 seconds have
// passed before it starts the next. A device left behind at 40 seconds goes on syncing in the
// background. Also owns the connect timers that turn a device that never answers into a
// failure. Nothing is retried: a device that failed or timed out waits for the next sync. A
// device's turn ends by the connect time-out for its connection step and the settle time-out
// after it.
class SyncQueueScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds connectTimeout { 25'000 };
    static constexpr std::chrono::milliseconds settleTimeout { 40'000 };

    // The engine's connection step for one device.
    using ConnectTo = std::function<QCoro::Task<void>(QString deviceId)>;
    // Called when a device's connect timer runs out; the engine reports the device as failed.
    using OnConnectTimeout = std::function<void(const QString& deviceId)>;

    SyncQueueScheduler(ConnectTo connectTo, OnConnectTimeout onConnectTimeout, QObject* parent = nullptr);
    ~SyncQueueScheduler() override;

    // Tests replace the timer to decide when time runs out.
    void setTimeoutScheduler(TimeoutScheduler scheduler) { scheduler_ = std::move(scheduler); }

    // Adds the device at the end unless it is queued already; the device being worked on may be
    // queued again, for one more pass after the current one.
    void enqueue(const QString& deviceId);
    // For every synced or failed report of the engine.
    void notifySettled(const QString& deviceId);
    void armConnectTimeout(const QString& deviceId);
    void cancelConnectTimeout(const QString& deviceId);
    // Empties the queue and cancels every connect timer; the current device and its wait go on.
    void clear();
    // Clears, ends a pending wait at once and takes no further work: no timer fires afterwards.
    void dispose();

    QStringList queue() const { return queue_; }
    // True from the first device taken until the last one has settled or been left behind.
    const std::optional<QString>& current() const { return current_; }
    bool isRunning() const { return running_; }
    bool isWaiting() const { return settleWaiter_ != nullptr; }
    bool hasConnectTimer(const QString& deviceId) const { return connectTimers_.contains(deviceId); }

Q_SIGNALS:
    // The queue has been worked through (or the scheduler disposed): isRunning() is false now.
    void drained();

private:
    // Settled (true), or released by the time-out or by dispose (false).
    using SettleWait = OneShotWait<bool>;

    QCoro::Task<void> _pump();
    QCoro::Task<void> _waitForSettled(QString deviceId);

    ConnectTo connectTo_;
    OnConnectTimeout onConnectTimeout_;
    TimeoutScheduler scheduler_;

    QStringList queue_;
    // The running timer of each device, by a number that a cancelled timer no longer matches.
    QHash<QString, quint64> connectTimers_;
    quint64 lastTimerId_ = 0;
    bool running_ = false;
    bool disposed_ = false;
    std::optional<QString> current_;
    std::shared_ptr<SettleWait> settleWaiter_;
    // While a wait is pending, the device it waits for; while none is, the current device when
    // it settled before its wait began.
    std::optional<QString> settleDevice_;
};
