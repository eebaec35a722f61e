#pragma once

#include "core/platform_db_snapshot_adapter.h"

#include <memory>
#include <stdexcept>

// The platform's copies, until the test says the copy cannot be made (a full disk, an unreadable
// database): then every copy fails with the database's kind of error.
class FailingSnapshotAdapter : public DbSnapshotAdapter {
public:
    explicit FailingSnapshotAdapter(std::shared_ptr<const bool> failing)
        : failing_(std::move(failing))
    {
    }

    QCoro::Task<void> writeDatabaseSnapshot(std::shared_ptr<Database> db, QString targetPath) const override
    {
        if (*failing_)
            throw std::runtime_error("database or disk is full");
        auto writing = platform_.writeDatabaseSnapshot(std::move(db), std::move(targetPath));
        co_await std::move(writing);
    }

    QCoro::Task<void> writeTemporarySnapshot(std::shared_ptr<Database> db, QString targetPath) const override
    {
        if (*failing_)
            throw std::runtime_error("database or disk is full");
        auto writing = platform_.writeTemporarySnapshot(std::move(db), std::move(targetPath));
        co_await std::move(writing);
    }

private:
    std::shared_ptr<const bool> failing_;
    PlatformDbSnapshotAdapter platform_;
};
