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

// One deletion's tombstones and the row that holds them.
struct Held {
    qint64 id = 0;
    std::vector<KillerRecord> records;
};

QString table();

// Created when missing; also inside a deletion's transaction (a file no store has opened yet).
void ensureTable(SqlExecutor& sql);
// Holds `records` in the caller's transaction, as one row; yields them with its id (none for
// none).
std::vector<Held> hold(SqlExecutor& sql, std::vector<KillerRecord> records);
// Every row, oldest first, with the tombstones it holds. A tombstone that cannot be read is
// passed by with a warning; a row of which none can be read comes with none, so that it goes.
std::vector<Held> readAll(SqlExecutor& sql);
// The rows of `ids` go (their tombstones are in the stored log, or given up on purpose); an id
// may be named more than once.
void release(SqlExecutor& sql, const QList<qint64>& ids);
// Every row goes.
void releaseAll(SqlExecutor& sql);

} // namespace HeldTombstones
