#pragma once

#include "core/db_snapshot_adapter.h"

// Desktop snapshots: SQLite's VACUUM INTO straight into the target file, reading the live file
// through an attachment of its own.
class PlatformDbSnapshotAdapter : public DbSnapshotAdapter {
public:
    QCoro::Task<void> writeDatabaseSnapshot(std::shared_ptr<Database> db, QString targetPath) const override;
    QCoro::Task<void> writeTemporarySnapshot(std::shared_ptr<Database> db, QString targetPath) const override;
};
