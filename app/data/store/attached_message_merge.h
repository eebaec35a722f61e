#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class SqlExecutor;

// Merges the `chat_messages` table of an attached database (another device's snapshot) into
// the live one on the database worker, slice by slice in id order, with the rules of
// MessageMerger. SQL joins each snapshot row to the live row of its id; a new message and an
// equal version are settled from that alone, a newer version is written from the snapshot's
// columns, and only the rest (concurrent versions, open conflicts, rows in an unusual form)
// go through ChatMessage's reader and the full merge.
//
// Times are held as MessageMerger holds them, to the bound given (`heldToMs`). The table is merged
// in two passes: the rows within the bound in id order, then those dated past it in the order of
// the times they brought, each placed after the one before it (MessageTimes::arrived).
namespace AttachedMessageMerge {

// Where a merge of the table goes on.
struct Cursor {
    // The second pass: the rows dated past the bound.
    bool pastBound = false;
    // The first pass: the id of the last row visited.
    std::optional<QByteArray> afterId;
    // The second pass: the creation time and id of the last row visited.
    QVariant afterCreatedAt;
    QString afterHeldId;
};

// Whether the attached table can be merged this way: every column the live table has, a unique
// index on the id alone, and only text ids, so that id order visits each row exactly once.
bool fits(SqlExecutor& sql, const QString& schema);

struct Slice {
    int merged = 0; // inserted or updated
    int duplicates = 0; // older or equal versions
    int conflicts = 0;
    int unreadableStored = 0; // live rows that could not be compared and were left alone
    QStringList changedConversations; // distinct, in order of first change
    bool conflictChanged = false;
    int unreadableIncoming = 0; // snapshot rows that could not be read as messages, left out
    int rows = 0; // snapshot rows visited
    Cursor next; // where the next slice of the same pass starts
};

// Merges up to `limit` rows of the pass `from` names, after the row it names (from the first of
// the pass when none), inside the caller's transaction. `now` stamps conflicts. A row that cannot
// be read as a message is left out and counted, and the rows after it merge as usual; a database
// error reaches the caller. The entry of `deviceId` (this device) in the rows raises its counter
// before the slice is committed, and is held to what that counter allows (ArrivingCounters).
Slice mergeSlice(SqlExecutor& sql, const QString& schema, const Cursor& from, int limit, const QDateTime& now,
    qint64 heldToMs, const QString& deviceId = {});

} // namespace AttachedMessageMerge
