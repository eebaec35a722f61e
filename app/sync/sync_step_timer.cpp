/*
 * Measures the time from a timer's construction to its destruction and logs it at info level,
 * below the category's default warning threshold.
 */
#include "sync/sync_step_timer.h"

Q_LOGGING_CATEGORY(lcSyncSteps, "morrowick.sync.steps", QtWarningMsg)

SyncStepTimer::SyncStepTimer(const char* name)
    : name_(name)
{
    timer_.start();
}

SyncStepTimer::~SyncStepTimer()
{
    note(name_, timer_.elapsed());
}

void SyncStepTimer::note(const char* name, qint64 ms)
{
    qCInfo(lcSyncSteps, "p2p step %s: %lld ms", name, static_cast<long long>(ms));
}
