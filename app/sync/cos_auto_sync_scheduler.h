#pragma once

#include "base/di/provider.h"
#include "sync/periodic_timer.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <memory>

namespace di {
class ProviderContainer;
}

// Starts the automatic cloud runs on a repeating timer while the app is in cloud mode with the
// interval switched on. Each tick checks the mode and the sync behaviour again and runs the
// automatic sync, which merges the bucket's snapshot before this device's goes up; nothing of a
// tick reaches the user. A tick while a run goes on is skipped.
class CosAutoSyncScheduler {
public:
    CosAutoSyncScheduler(di::ProviderContainer* container, PeriodicTimerFactory timers);
    ~CosAutoSyncScheduler();

    // Cancels the timer and schedules anew from the saved settings and the current mode.
    void restart();
    void stop();
    void dispose() { stop(); }

    bool isActive() const { return timer_ != nullptr; }
    // The period of the running timer (zero while idle).
    std::chrono::milliseconds period() const { return period_; }

    // The period for a stored number of minutes, bounded to one minute .. one day.
    static std::chrono::milliseconds periodFor(qint64 minutes);

private:
    void _scheduleNext();
    void _trigger();

    QPointer<di::ProviderContainer> container_;
    PeriodicTimerFactory timers_;
    std::unique_ptr<PeriodicTimer> timer_;
    std::chrono::milliseconds period_ { 0 };
};

// The scheduler of the container; disposing the provider stops its timer.
extern const di::Provider<std::shared_ptr<CosAutoSyncScheduler>> cosAutoSyncSchedulerProvider;
