#include "data/store/conversation_sight.h"

#include "core/sql_executor.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/models/record_format_error.h"
#include "data/store/placeholder_rows.h"

namespace ConversationSight {

namespace {

const QString kRestoredAt = QStringLiteral("restored_at");

// Tables cleared with the conversation, each by its conversation column. The conflicts go
// too: a conflict whose message or memory is gone can never be settled, and a message conflict
// would keep blocking compression.
const char* const kOwnedTables[] = {
    "conversation_settings",
    "session_summaries",
    "chat_messages",
    "important_memories",
    "memory_conflicts",
    "compaction_views",
};

std::optional<qint64> msOf(const std::optional<QDateTime>& stamp)
{
    return stamp ? std::optional<qint64>(stamp->toMSecsSinceEpoch()) : std::nullopt;
}

// A stamp column as stored; a damaged one reads as none, as the records' readers take it.
std::optional<qint64> stampOf(const QVariant& value)
{
    bool number = false;
    const qint64 ms = value.toLongLong(&number);
    if (value.isNull() || !number)
        return std::nullopt;
    return msOf(Conversation::editedAtFrom(Json(ms)));
}

// The conversation row as the three field stamps and the restore mark read it.
struct RowStamps {
    std::optional<qint64> titleAt;
    std::optional<qint64> pinnedAt;
    std::optional<qint64> membersAt;
    std::optional<qint64> restoredAt;
    qint64 createdAt = 0;
};

RowStamps rowStamps(const SqlRow& row)
{
    RowStamps stamps;
    stamps.titleAt = stampOf(row.value(QStringLiteral("title_edited_at")));
    stamps.pinnedAt = stampOf(row.value(QStringLiteral("pinned_edited_at")));
    stamps.membersAt = stampOf(row.value(QStringLiteral("members_edited_at")));
    // A later one stamp of a build that kept one for all three counts for each, as the
    // conversation's reader takes it.
    const std::optional<qint64> shared = stampOf(row.value(QStringLiteral("edited_at")));
    std::optional<qint64> latest;
    for (const std::optional<qint64>& field : { stamps.titleAt, stamps.pinnedAt, stamps.membersAt })
        if (field && (!latest || *field > *latest))
            latest = field;
    if (shared && (!latest || *shared > *latest)) {
        stamps.titleAt = shared;
        stamps.pinnedAt = shared;
        stamps.membersAt = shared;
    }
    // The mark of a restore that brought the conversation back, where this database keeps one.
    if (row.contains(kRestoredAt))
        stamps.restoredAt = stampOf(row.value(kRestoredAt));
    stamps.createdAt = row.value(QStringLiteral("created_at")).toLongLong();
    return stamps;
}

std::optional<SqlRow> conversationRow(SqlExecutor& sql, const QString& id)
{
    const SqlRows rows
        = sql.rawQuery(QStringLiteral("SELECT * FROM conversations WHERE id = ? LIMIT 1"), { id });
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

std::optional<VectorClock> vectorOf(const QVariant& text)
{
    try {
        return VectorClock::parse(text.toString());
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

// The largest counter of each device over the versions in one column of the conversation's
// rows; unreadable versions are passed by (a row no reader shows was never seen either).
VectorClock heldVectors(SqlExecutor& sql, const QString& table, const QString& conversationId)
{
    VectorClock held;
    for (const SqlRow& row : sql.rawQuery(
             QStringLiteral("SELECT DISTINCT version_vector FROM %1 WHERE conversation_id = ?").arg(table),
             { conversationId })) {
        if (const std::optional<VectorClock> version = vectorOf(row.value(QStringLiteral("version_vector"))))
            held = held.merge(*version);
    }
    return held;
}

// The vector inside a stored conflict version (a message map as JSON text).
std::optional<VectorClock> conflictVersionOf(const QVariant& text);

// What the conversation's messages hold: the stored versions, and both versions of each open
// conflict (the one this device did not keep was seen all the same).
VectorClock heldMessages(SqlExecutor& sql, const QString& conversationId)
{
    VectorClock held = heldVectors(sql, QStringLiteral("chat_messages"), conversationId);
    for (const SqlRow& row : sql.rawQuery(
             QStringLiteral("SELECT version_a, version_b FROM conflict_records WHERE conversation_id = ?"),
             { conversationId })) {
        for (const char* column : { "version_a", "version_b" })
            if (const std::optional<VectorClock> version
                = conflictVersionOf(row.value(QLatin1String(column))))
                held = held.merge(*version);
    }
    return held;
}

// The vector inside a stored conflict version (a message map as JSON text).
std::optional<VectorClock> conflictVersionOf(const QVariant& text)
{
    try {
        const Json version = jsonParse(text.toString());
        if (!version.is_object())
            return std::nullopt;
        const auto found = version.find("version_vector");
        return VectorClock::readField(
            found == version.end() ? nullptr : &*found, "ConflictRecord", "version");
    } catch (const JsonParseError&) {
        return std::nullopt;
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

// The update stamp of a settings row or a view; a row an early build wrote without one is
// older than any stamped one.
std::optional<qint64> rowStampOf(const QVariant& value)
{
    bool number = false;
    const qint64 ms = value.toLongLong(&number);
    return value.isNull() || !number ? 0 : ms;
}

bool everyLiveMessageCovered(SqlExecutor& sql, const QString& id, const SeenWrites& seen)
{
    const SqlRows live = sql.rawQuery(
        QStringLiteral("SELECT m.version_vector, c.version_a, c.version_b FROM chat_messages m "
                       "LEFT JOIN conflict_records c ON c.message_id = m.id "
                       "WHERE m.conversation_id = ? AND m.deleted = 0"),
        { id });
    for (const SqlRow& row : live) {
        if (!coversMessage(seen, row.value(QStringLiteral("version_vector")),
                row.value(QStringLiteral("version_a")), row.value(QStringLiteral("version_b"))))
            return false;
    }
    return true;
}

// A memory point is covered when the deletion had seen every edit of it: a use made since (a
// re-extraction, a last use) keeps nothing alive.
bool everyLiveMemoryCovered(SqlExecutor& sql, const QString& id, const SeenWrites& seen)
{
    const SqlRows live = sql.rawQuery(
        QStringLiteral("SELECT * FROM important_memories WHERE conversation_id = ? AND deleted = 0"), { id });
    for (const SqlRow& row : live) {
        try {
            if (!seen.coversMemory(ImportantMemory::fromRow(row).editVector()))
                return false;
        } catch (const RecordFormatError&) {
            return false;
        }
    }
    return true;
}

// The summary, settings row and view of the conversation, each with whether the sight covers
// it; a kind the sight does not judge counts as covered for the whole, and never goes alone.
struct SideRows {
    bool summaryStored = false;
    bool summaryCovered = false;
    bool settingsStored = false;
    bool settingsCovered = false;
    bool viewStored = false;
    bool viewCovered = false;
    // Rows that hold nothing (PlaceholderRows): they stand for no row, and never keep an otherwise
    // deleted conversation.
    bool summaryPlaceholder = false;
    bool settingsPlaceholder = false;
    bool viewPlaceholder = false;
};

SideRows sideRows(SqlExecutor& sql, const QString& id, const SeenWrites& seen)
{
    SideRows side;
    const QVariantList args { id };
    const SqlRows summary = sql.rawQuery(
        QStringLiteral(
            "SELECT version_vector, summary_text FROM session_summaries WHERE conversation_id = ? LIMIT 1"),
        args);
    if (!summary.isEmpty()) {
        side.summaryStored = true;
        const std::optional<VectorClock> version
            = vectorOf(summary.first().value(QStringLiteral("version_vector")));
        side.summaryCovered = version && seen.coversSummary(*version);
        side.summaryPlaceholder = PlaceholderRows::summary(summary.first());
    }
    const SqlRows settings = sql.rawQuery(
        QStringLiteral("SELECT * FROM conversation_settings WHERE conversation_id = ? LIMIT 1"), args);
    if (!settings.isEmpty()) {
        side.settingsStored = true;
        side.settingsCovered
            = seen.coversSettings(rowStampOf(settings.first().value(QStringLiteral("updated_at"))));
        side.settingsPlaceholder = PlaceholderRows::settings(settings.first(), id);
    }
    const SqlRows view = sql.rawQuery(
        QStringLiteral("SELECT * FROM compaction_views WHERE conversation_id = ? LIMIT 1"), args);
    if (!view.isEmpty()) {
        side.viewStored = true;
        side.viewCovered
            = seen.coversView(rowStampOf(view.first().value(QStringLiteral("updated_at"))).value_or(0));
        side.viewPlaceholder = PlaceholderRows::view(view.first());
    }
    return side;
}

} // namespace

bool coversMessage(
    const SeenWrites& seen, const QVariant& vectorText, const QVariant& conflictA, const QVariant& conflictB)
{
    const std::optional<VectorClock> version = vectorOf(vectorText);
    if (!version || !seen.covers(*version))
        return false;
    // An open conflict holds a version beside the stored one; the deletion takes the message only
    // if it had seen that one too.
    for (const QVariant& other : { conflictA, conflictB }) {
        if (other.isNull())
            continue;
        const std::optional<VectorClock> kept = conflictVersionOf(other);
        if (!kept || !seen.covers(*kept))
            return false;
    }
    return true;
}

SeenWrites read(SqlExecutor& sql, const QString& conversationId, const std::optional<VectorClock>& messages)
{
    SeenWrites::Holdings held;
    if (const std::optional<SqlRow> row = conversationRow(sql, conversationId)) {
        const RowStamps stamps = rowStamps(*row);
        held.titleAt = stamps.titleAt;
        held.pinnedAt = stamps.pinnedAt;
        held.membersAt = stamps.membersAt;
        held.restoredAt = stamps.restoredAt;
    }
    held.memories = heldVectors(sql, QStringLiteral("important_memories"), conversationId);
    const QVariantList args { conversationId };
    const SqlRows summary = sql.rawQuery(
        QStringLiteral("SELECT version_vector FROM session_summaries WHERE conversation_id = ? LIMIT 1"),
        args);
    if (!summary.isEmpty())
        held.summary = vectorOf(summary.first().value(QStringLiteral("version_vector")));
    const SqlRows settings = sql.rawQuery(
        QStringLiteral("SELECT updated_at FROM conversation_settings WHERE conversation_id = ? LIMIT 1"),
        args);
    if (!settings.isEmpty())
        held.settingsAt = rowStampOf(settings.first().value(QStringLiteral("updated_at")));
    const SqlRows view = sql.rawQuery(
        QStringLiteral("SELECT updated_at FROM compaction_views WHERE conversation_id = ? LIMIT 1"), args);
    if (!view.isEmpty())
        held.viewAt = rowStampOf(view.first().value(QStringLiteral("updated_at")));
    return SeenWrites(messages ? *messages : heldMessages(sql, conversationId), held);
}

int removeAll(SqlExecutor& sql, const QString& conversationId, const QVariantList& keptMemories)
{
    const QVariantList args { conversationId };
    sql.remove(QStringLiteral("conversations"), QStringLiteral("id = ?"), args);
    for (const char* table : kOwnedTables) {
        if (keptMemories.isEmpty() || qstrcmp(table, "important_memories") != 0) {
            sql.remove(QLatin1String(table), QStringLiteral("conversation_id = ?"), args);
            continue;
        }
        QStringList marks;
        for (qsizetype i = 0; i < keptMemories.size(); ++i)
            marks << QStringLiteral("?");
        sql.remove(QLatin1String(table),
            QStringLiteral("conversation_id = ? AND id NOT IN (%1)").arg(marks.join(QStringLiteral(", "))),
            args + keptMemories);
    }
    return sql.remove(QStringLiteral("conflict_records"), QStringLiteral("conversation_id = ?"), args);
}

namespace {

// The memory points of the conversation deleted since the sight: deletions it never saw. A memory
// point has no tombstone of its own in the log, so such a row is all that carries its deletion;
// taken with the conversation, the version it deleted would come back from a device still
// holding it. These rows stay, without their conversation.
QVariantList unseenMemoryDeletions(SqlExecutor& sql, const QString& id, const SeenWrites& seen)
{
    QVariantList kept;
    if (!seen.judgesMemories())
        return kept;
    const SqlRows deleted = sql.rawQuery(
        QStringLiteral("SELECT * FROM important_memories WHERE conversation_id = ? AND deleted = 1"), { id });
    for (const SqlRow& row : deleted) {
        try {
            if (!seen.coversMemory(ImportantMemory::fromRow(row).editVector()))
                kept << row.value(QStringLiteral("id"));
        } catch (const RecordFormatError&) {
            // A row that cannot be read carries nothing a merge could judge: it goes.
        }
    }
    return kept;
}

} // namespace

std::optional<Taken> takeAsSeen(SqlExecutor& sql, const KillerRecord& tombstone)
{
    const QString& id = tombstone.conversationId();
    const std::optional<SqlRow> row = conversationRow(sql, id);
    if (!row)
        return std::nullopt;
    const RowStamps stamps = rowStamps(*row);
    if (!tombstone.seen()) {
        // One made, imported or brought back on some device after that deletion is another
        // conversation under the same id; a tombstone without a time applies as it always did.
        const qint64 deletedAt = tombstone.deletedAt();
        if (deletedAt > 0 && (stamps.createdAt > deletedAt || stamps.restoredAt.value_or(0) > deletedAt))
            return std::nullopt;
        return Taken { true, removeAll(sql, id), 0 };
    }
    const SeenWrites& seen = *tombstone.seen();
    const SideRows side = sideRows(sql, id, seen);
    const bool sideCovered
        = (!seen.judgesSummary() || !side.summaryStored || side.summaryCovered || side.summaryPlaceholder)
        && (!seen.judgesSettings() || !side.settingsStored || side.settingsCovered
            || side.settingsPlaceholder)
        && (!seen.judgesView() || !side.viewStored || side.viewCovered || side.viewPlaceholder);
    if (sideCovered && seen.coversFields(stamps.titleAt, stamps.pinnedAt, stamps.membersAt)
        && seen.coversRestore(stamps.restoredAt) && everyLiveMessageCovered(sql, id, seen)
        && (!seen.judgesMemories() || everyLiveMemoryCovered(sql, id, seen)))
        return Taken { true, removeAll(sql, id, unseenMemoryDeletions(sql, id, seen)), 0 };

    // Something in it is newer than the deletion and it stays, with what the deletion had not
    // seen; what it had seen goes on its own.
    Taken partly;
    const QVariantList args { id };
    if (side.summaryCovered)
        partly.rowsRemoved
            += sql.remove(QStringLiteral("session_summaries"), QStringLiteral("conversation_id = ?"), args);
    if (side.settingsCovered)
        partly.rowsRemoved += sql.remove(
            QStringLiteral("conversation_settings"), QStringLiteral("conversation_id = ?"), args);
    if (side.viewCovered)
        partly.rowsRemoved
            += sql.remove(QStringLiteral("compaction_views"), QStringLiteral("conversation_id = ?"), args);
    return partly;
}

} // namespace ConversationSight
