#pragma once

#include "data/deletion_log/killer_record.h"

#include <QList>
#include <QString>

#include <vector>

class SqlExecutor;

// Tombstones held in the database itself, in the transaction that removes what they record:
// the rows of a deletion and its record commit together, so a process that dies before the
// deletion log reaches the disk loses neither. The deletion log takes them in as it is saved,
// and each row goes once the stored log holds its tombstone; whatever a crash leaves behind is
// taken in at the next start. The table belongs to this installation: no copy of the database
// carries it anywhere (a restore, an import or an overwrite neither reads nor replaces it).
namespace HeldTombstones {

struct Held {
    qint64 id = 0;
    KillerRecord record;
};

QString table();

// Created when missing; also inside a deletion's transaction (a file no store has opened yet).
void ensureTable(SqlExecutor& sql);
// Holds `records` in the caller's transaction; the ids of their rows, in the same order.
std::vector<Held> hold(SqlExecutor& sql, const std::vector<KillerRecord>& records);
// Every tombstone held, oldest first; a row that cannot be read is dropped with a warning.
std::vector<Held> readAll(SqlExecutor& sql);
// The rows of `ids` go (their tombstones are in the stored log, or given up on purpose).
void release(SqlExecutor& sql, const QList<qint64>& ids);
// Every row goes.
void releaseAll(SqlExecutor& sql);

} // namespace HeldTombstones
