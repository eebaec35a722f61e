#include "core/db_lock.h"

#include "base/di/provider_container.h"
#include "base/exit_waits.h"
#include "core/database_jobs.h"

DbLock::DbLock()
    : tail_(std::make_shared<Signal>())
{
    tail_->complete();
}

void DbLock::Signal::complete()
{
    if (completed_)
        return;
    completed_ = true;
    // Resume the next job from the event loop, not from inside the finishing one, so a long
    // queue never nests its jobs on one stack; at the end of the process without it.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        ExitWaits::post([handle, pending = DatabaseJobs::Pending()] { handle.resume(); });
}

const di::Provider<std::shared_ptr<DbLock>> dbLockProvider(
    "dbLockProvider", [](di::Ref) { return std::make_shared<DbLock>(); });
