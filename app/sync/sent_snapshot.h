#pragma once

#include "core/database.h"
#include "core/db_snapshot_adapter.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

// The copy of this device's data that goes to another device (a peer's snapshot exchange, the
// bucket's snapshot): this device's own times from a clock that ran far ahead, put right since,
// are held first (OutsideStamps::holdOwnPast), as they are before a merge, so that the other
// device takes the same rows this one keeps. Run inside DbLock, as every copy is.
namespace SentSnapshot {

QCoro::Task<void> write(
    std::shared_ptr<Database> db, std::shared_ptr<const DbSnapshotAdapter> snapshots, QString targetPath);

} // namespace SentSnapshot
