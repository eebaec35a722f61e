#include "sync/winning_overwrite.h"

#include "core/sql_executor.h"
#include "data/store/conversation_sight.h"
#include "data/store/outside_stamps.h"
#include "data/store/own_writes.h"
#include "sync/incoming_table.h"
#include "sync/restored_rows.h"

namespace {

const QString kHeld = QStringLiteral("held");
const QString kOwn = QStringLiteral("winner");

const char* const kConflictTables[] = { "conflict_records", "memory_conflicts" };

QString quoted(const QString& name)
{
    return SqlExecutor::quoteIdentifier(name);
}

// The live table's rows replaced by the attached `alias`'s, in the live table's shape; none
// when the file lacks the table.
void copyFrom(SqlExecutor& sql, const QString& alias, const QString& table)
{
    sql.clearTable(table);
    const IncomingTable rows(sql, alias, table);
    if (!rows.present())
        return;
    QStringList columns;
    QStringList values;
    for (const QString& column : rows.written()) {
        columns << quoted(column);
        values << QStringLiteral("k.") + quoted(column);
    }
    sql.execute(QStringLiteral("INSERT OR ROLLBACK INTO %1 (%2) SELECT %3 FROM %4")
                    .arg(rows.live(), columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")),
                        rows.from(QStringLiteral("k"))),
        rows.args());
}

void detachQuietly(SqlExecutor& sql, const QString& alias)
{
    try {
        sql.detachDatabase(alias);
    } catch (...) {
        // The error that brought us here is the one reported; an alias not attached is no harm.
    }
}

std::vector<HeldTombstones::Held> settleAttached(SqlExecutor& sql, const WinningOverwrite::Inputs& in)
{
    std::vector<KillerRecord> departing;
    sql.execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        // What the bucket held, as its own log leaves it.
        for (const QString& table : RestoredRows::tables())
            copyFrom(sql, kHeld, table);
        for (const KillerRecord& record : in.heldLog.records())
            if (record.isConversation())
                ConversationSight::takeAsSeen(sql, record);
        // Its rows may carry this device's counter past the mark (an older restore went up):
        // the ticks below go past them.
        OwnWrites::takeArrivedCounters(sql, in.deviceId);
        departing = RestoredRows::departing(sql, kOwn, in.atMs);
        RestoredRows::OwnWrite own { in.deviceId, in.atMs, {}, {} };
        for (const KillerRecord& tombstone : departing)
            own.departing.insert(tombstone.conversationId());
        RestoredRows::addSeenByDeletions(own.seen, in.heldLog);
        RestoredRows::addSeenByDeletions(own.seen, in.ownLog);
        RestoredRows::apply(sql, kOwn, own);
        // Open conflicts are this device's questions to its user, whichever data stands.
        for (const char* table : kConflictTables)
            copyFrom(sql, kOwn, QString::fromLatin1(table));
        // The list keeps the order this device showed: by the later of the two update times.
        sql.execute(QStringLiteral(
            "UPDATE main.conversations SET updated_at = max(updated_at, coalesce((SELECT o.updated_at FROM "
            "winner.conversations AS o WHERE o.id = conversations.id), updated_at))"));
        // What came from the bucket is from elsewhere: no stamp of it goes past what this device
        // accepts.
        OutsideStamps::holdTables(sql, OutsideStamps::boundAfter(in.atMs));
        std::vector<HeldTombstones::Held> held = HeldTombstones::hold(sql, std::move(departing));
        sql.execute(QStringLiteral("COMMIT"));
        return held;
    } catch (...) {
        if (sql.inTransaction()) {
            try {
                sql.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
                // The settle's own error is the one worth reporting.
            }
        }
        throw;
    }
}

} // namespace

std::vector<HeldTombstones::Held> WinningOverwrite::settle(SqlExecutor& sql, const Inputs& in)
{
    // Copied in this same job: no write of this device comes between the copy and the settle,
    // so none is lost to it.
    sql.execute(QStringLiteral("VACUUM INTO ?"), { in.ownCopyPath });
    sql.attachDatabase(in.heldPath, kHeld);
    std::vector<HeldTombstones::Held> departing;
    try {
        sql.attachDatabase(in.ownCopyPath, kOwn);
        if (IncomingTable::inFile(sql, kHeld, QStringLiteral("conversations")))
            departing = settleAttached(sql, in);
    } catch (...) {
        detachQuietly(sql, kOwn);
        detachQuietly(sql, kHeld);
        throw;
    }
    sql.detachDatabase(kOwn);
    sql.detachDatabase(kHeld);
    return departing;
}
