#include "core/db_lock.h"

#include "base/di/provider_container.h"
#include "core/database_jobs.h"

#include <QCoreApplication>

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
    // queue never nests its jobs on one stack.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle, pending = DatabaseJobs::Pending()] { handle.resume(); },
            Qt::QueuedConnection);
}

const di::Provider<std::shared_ptr<DbLock>> dbLockProvider(
    "dbLockProvider", [](di::Ref) { return std::make_shared<DbLock>(); });
