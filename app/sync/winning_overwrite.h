#pragma once

#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_record.h"

#include <QString>

#include <vector>

class SqlExecutor;

// This device's data put in place over the data another side held, so that it holds through
// every later sync as a restore does: the bucket's shared snapshot before a run whose behaviour
// is "以本机为准" replaces it. Another device that merges the new snapshot later still holds its
// own log, whose tombstones saw what the bucket held; plain rows would fall to them again. So
// this device's rows are settled against what the bucket held, as a restore settles a file's
// rows against what the device held (RestoredRows), this device's data in the file's place:
// - a row equal on both sides keeps its stamps (nothing changed, nothing to outrank);
// - a row this device holds that differs, or that the bucket lacks (or its log deletes), takes
//   a vector past both and this device as its writer, and its conversation the mark of a data
//   brought back at this time: no deletion that saw the bucket's version takes it;
// - a row only the bucket held goes as this device's deletion of it (a tick, an empty summary,
//   the "none" settings row), and a conversation only the bucket held gets a tombstone that saw
//   all of it, so that what a device wrote there since, unseen, stays.
// The conflicts and the list order stay this device's own.
namespace WinningOverwrite {

struct Inputs {
    // The bucket's snapshot, checked (BackupTableCopy::checkFile), and its deletion log.
    QString heldPath;
    KillerFile heldLog;
    // This device's deletion log.
    KillerFile ownLog;
    // An empty file for the copy of this device's data the settle reads from.
    QString ownCopyPath;
    QString deviceId;
    qint64 atMs = 0;
};

// In one job on the live database's worker, inside the database lock: copies this device's
// data aside, then in one transaction puts the bucket's rows in place and settles them against
// that copy, as above. Yields the tombstones of the conversations only the bucket held, for this
// device's log (the live data lacks them already); they are held in the database in the same
// transaction (HeldTombstones), so a process that dies before the log is saved still has them. Nothing
// changes when the bucket's file holds no conversations table (none of ours): then there is nothing to hold
// against. Throws on a database failure, with the live data as it was.
std::vector<HeldTombstones::Held> settle(SqlExecutor& sql, const Inputs& in);

} // namespace WinningOverwrite
