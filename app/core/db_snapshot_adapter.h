#pragma once

#include "base/di/provider.h"
#include "core/database.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <type_traits>

// Writes consistent copies of a live database into files and runs work against such copies.
// Callers run both inside DbLock::run so whole-database work never overlaps.
class DbSnapshotAdapter {
public:
    virtual ~DbSnapshotAdapter() = default;

    // Writes a compacted copy of the whole database, taken at one moment, into `targetPath`.
    // The target must not exist or must be empty; otherwise this fails with the database's
    // error and the existing file is left alone. No file is ever removed here.
    virtual QCoro::Task<void> writeDatabaseSnapshot(
        std::shared_ptr<Database> db, QString targetPath) const = 0;

    // The same copy for a file that lives only while one step uses it (a sync's snapshot, read
    // back or uploaded, then deleted): nothing waits for it to reach the disk.
    virtual QCoro::Task<void> writeTemporarySnapshot(std::shared_ptr<Database> db, QString targetPath) const
    {
        return writeDatabaseSnapshot(std::move(db), std::move(targetPath));
    }

    // Yields `job(path)`'s result or error. The snapshot file is used where it lies.
    template <class Job>
    auto withDatabaseSnapshot(QString path, Job job) const -> std::invoke_result_t<Job&, QString>
    {
        using Result = typename std::invoke_result_t<Job&, QString>::value_type;
        auto task = job(path);
        if constexpr (std::is_void_v<Result>) {
            co_await std::move(task);
        } else {
            Result value = co_await std::move(task);
            co_return value;
        }
    }
};

// The adapter of this platform, a constant without state.
extern const di::Provider<std::shared_ptr<const DbSnapshotAdapter>> dbSnapshotAdapterProvider;
