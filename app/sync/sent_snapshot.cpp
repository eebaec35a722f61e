/*
 * Changes the live database first, then copies it to targetPath, so the copy carries the held
 * times.
 */
#include "sync/sent_snapshot.h"

#include "base/clock.h"
#include "core/sql_executor.h"
#include "data/store/outside_stamps.h"

namespace SentSnapshot {

QCoro::Task<void> write(
    std::shared_ptr<Database> db, std::shared_ptr<const DbSnapshotAdapter> snapshots, QString targetPath)
{
    // `now` is read as the job is created, not when it runs.
    auto holding = db->run(
        [now = Clock::instance().nowMs()](SqlExecutor& sql) { OutsideStamps::holdOwnPast(sql, now); });
    co_await std::move(holding);
    auto copying = snapshots->writeTemporarySnapshot(db, targetPath);
    co_await std::move(copying);
}

} // namespace SentSnapshot
