#include "sync/restored_rows.h"

#include "core/sql_executor.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "data/models/record_format_error.h"
#include "data/store/conversation_sight.h"
#include "sync/incoming_table.h"
#include "sync/restored_row_steps.h"

#include <algorithm>

namespace {

const QString kConversations = QStringLiteral("conversations");

// Every table a conversation owns, by its conversation column: what goes with a conversation the
// restore deletes.
const char* const kOwnedTables[] = {
    "conversation_settings",
    "session_summaries",
    "chat_messages",
    "conflict_records",
    "important_memories",
    "memory_conflicts",
    "compaction_views",
};

std::optional<Conversation> readConversation(const SqlRow& row)
{
    try {
        return Conversation::fromRow(row);
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

std::optional<QDateTime> stampPast(
    const std::optional<QDateTime>& held, const std::optional<QDateTime>& incoming, const QDateTime& created)
{
    // A field nobody edited holds what it was made with: its stamp is the creation.
    const qint64 past = held.value_or(created).toMSecsSinceEpoch() + 1;
    const qint64 ms = incoming ? std::max(past, incoming->toMSecsSinceEpoch()) : past;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The conversation row the restore leaves: the live one with each field the file says otherwise
// taken from the file and stamped past the live stamp of that field; none when nothing differs.
std::optional<Conversation> settleConversation(const Conversation& held, const Conversation& incoming)
{
    Conversation::Fields f = held.fields();
    bool changed = false;
    if (incoming.title() != held.title()) {
        f.title = incoming.title();
        f.titleEditedAt = stampPast(held.titleEditedAt(), incoming.titleEditedAt(), held.createdAt());
        changed = true;
    }
    if (incoming.pinned() != held.pinned()) {
        f.pinned = incoming.pinned();
        f.pinnedEditedAt = stampPast(held.pinnedEditedAt(), incoming.pinnedEditedAt(), held.createdAt());
        changed = true;
    }
    if (incoming.isGroup() != held.isGroup() || incoming.memberIds() != held.memberIds()) {
        f.isGroup = incoming.isGroup();
        f.memberIds = incoming.memberIds();
        f.membersEditedAt = stampPast(held.membersEditedAt(), incoming.membersEditedAt(), held.createdAt());
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return Conversation(std::move(f));
}

// The live row with each field that says the same in the file stamped as the file stamps it where
// that is later, and the later of the two restores: the file's version as it stands, no write of
// this device (as the versioned rows take a later version). None when nothing is later there.
std::optional<Conversation> laterStamps(const Conversation& held, const Conversation& incoming)
{
    Conversation::Fields f = held.fields();
    bool raised = false;
    const auto later = [&raised](std::optional<QDateTime>& stamp, const std::optional<QDateTime>& filed) {
        if (filed && (!stamp || *filed > *stamp)) {
            stamp = filed;
            raised = true;
        }
    };
    if (incoming.title() == held.title())
        later(f.titleEditedAt, incoming.titleEditedAt());
    if (incoming.pinned() == held.pinned())
        later(f.pinnedEditedAt, incoming.pinnedEditedAt());
    if (incoming.isGroup() == held.isGroup() && incoming.memberIds() == held.memberIds())
        later(f.membersEditedAt, incoming.membersEditedAt());
    later(f.restoredAt, incoming.restoredAt());
    if (!raised)
        return std::nullopt;
    return Conversation(std::move(f));
}

// A stamp one past what a deletion had seen of the field, where it is not past that already.
bool pastSeen(std::optional<QDateTime>& stamp, const SeenWrites::Stamp& seen)
{
    if (!seen.judged || !seen.ms)
        return false;
    const qint64 past = *seen.ms + 1;
    if (stamp && stamp->toMSecsSinceEpoch() >= past)
        return false;
    stamp = QDateTime::fromMSecsSinceEpoch(past, Qt::UTC);
    return true;
}

// Conversations this device had deleted that the file alone brings back (temp.restore_incoming):
// each field the deletion had seen is stamped one past that, so that the file's value outranks
// what this device had seen there, as it outranks a live row's.
void stampPastSights(RestoreStep& step)
{
    if (!step.sights || step.sights->isEmpty())
        return;
    SqlExecutor& sql = step.sql;
    const SqlRows brought = sql.rawQuery(QStringLiteral(
        "SELECT * FROM main.conversations WHERE id IN (SELECT id FROM temp.restore_incoming) AND id IN "
        "(SELECT id FROM temp.restore_sighted)"));
    for (const SqlRow& row : brought) {
        const std::optional<Conversation> read = readConversation(row);
        if (!read)
            continue;
        const auto sight = step.sights->constFind(read->id());
        if (sight == step.sights->cend())
            continue;
        Conversation::Fields f = read->fields();
        bool changed = pastSeen(f.titleEditedAt, sight->titleAt());
        changed = pastSeen(f.pinnedEditedAt, sight->pinnedAt()) || changed;
        changed = pastSeen(f.membersEditedAt, sight->membersAt()) || changed;
        if (changed)
            sql.insert(kConversations, Conversation(std::move(f)).toRow(), ConflictAlgorithm::replace);
    }
}

void settleConversations(RestoreStep& step, const IncomingTable& rows)
{
    SqlExecutor& sql = step.sql;
    step.clearMarks();
    QHash<QString, SqlRow> held;
    for (const SqlRow& row : sql.rawQuery(QStringLiteral("SELECT * FROM main.conversations")))
        held.insert(row.value(QStringLiteral("id")).toString(), row);
    // Brought back whole: its rows came with ticks of their own, and the conversation is marked
    // so that no deletion recorded before takes it.
    if (step.markIncoming(rows, QStringLiteral("id")) > 0) {
        step.insertIncoming(rows, QStringLiteral("id"),
            { { QStringLiteral("restored_at"), QStringLiteral("?") } }, { QVariant(step.atMs) });
        stampPastSights(step);
    }
    for (const SqlRow& row :
        sql.rawQuery(QStringLiteral("SELECT k.* FROM %1 JOIN main.conversations AS m ON m.id = k.id")
                         .arg(rows.from(QStringLiteral("k"))),
            rows.args())) {
        const QString id = row.value(QStringLiteral("id")).toString();
        const auto found = held.constFind(id);
        if (found == held.cend())
            continue;
        const SqlRow& live = *found;
        // A column the file lacks says nothing: it reads as the live one.
        SqlRow file = live;
        for (const QString& column : rows.columns())
            file.insert(column, row.value(column));
        const std::optional<Conversation> stored = readConversation(live);
        const std::optional<Conversation> incoming = readConversation(file);
        // What cannot be read on either side stays as it is: the file's row alone is not worth
        // losing what this device holds.
        if (!incoming || !stored)
            continue;
        const std::optional<Conversation> later = laterStamps(*stored, *incoming);
        const Conversation& base = later ? *later : *stored;
        const std::optional<Conversation> settled = settleConversation(base, *incoming);
        if (!settled && !step.broughtBack.contains(id)) {
            if (later)
                sql.insert(kConversations, later->toRow(), ConflictAlgorithm::replace);
            continue;
        }
        Conversation::Fields f = (settled ? *settled : base).fields();
        // The mark goes past the one it replaces, which a deletion on any device may have seen
        // (a mark is held alike everywhere, however far its writer's clock ran ahead).
        const qint64 past = f.restoredAt ? f.restoredAt->toMSecsSinceEpoch() + 1 : step.atMs;
        f.restoredAt = QDateTime::fromMSecsSinceEpoch(std::max(step.atMs, past), Qt::UTC);
        sql.insert(kConversations, Conversation(std::move(f)).toRow(), ConflictAlgorithm::replace);
    }
}

} // namespace

QStringList RestoredRows::tables()
{
    QStringList names { kConversations };
    for (const char* table : kOwnedTables)
        names << QString::fromLatin1(table);
    return names;
}

std::vector<KillerRecord> RestoredRows::departing(SqlExecutor& sql, const QString& alias, qint64 atMs)
{
    std::vector<KillerRecord> tombstones;
    // A database that holds no conversation yet (a new installation) loses none.
    if (!IncomingTable::inFile(sql, alias, kConversations)
        || !IncomingTable::inFile(sql, QStringLiteral("main"), kConversations))
        return tombstones;
    const SqlRows gone = sql.rawQuery(QStringLiteral(
        "SELECT id FROM main.conversations AS m WHERE NOT EXISTS (SELECT 1 FROM %1.conversations AS f "
        "WHERE f.id = m.id)")
                                          .arg(alias));
    for (const SqlRow& row : gone) {
        const QString id = row.value(QStringLiteral("id")).toString();
        // Recorded as its user's deletion is: with everything it owns, so that what another device
        // wrote there without seeing it stays.
        tombstones.push_back(
            KillerRecord::conversation(id, ConversationSight::read(sql, id)).withDeletedAt(atMs));
    }
    return tombstones;
}

void RestoredRows::addSeenByDeletions(QHash<QString, OwnWrite::SeenStamps>& seen, const KillerFile& log)
{
    const auto later = [](std::optional<qint64>& held, const SeenWrites::Stamp& stamp) {
        if (stamp.judged && stamp.ms && (!held || *held < *stamp.ms))
            held = stamp.ms;
    };
    for (const KillerRecord& record : log.records()) {
        if (!record.isConversation() || !record.seen())
            continue;
        const SeenWrites& sight = *record.seen();
        if (!sight.settingsAt().ms && !sight.viewAt().ms)
            continue;
        OwnWrite::SeenStamps& stamps = seen[record.conversationId()];
        later(stamps.settingsAt, sight.settingsAt());
        later(stamps.viewAt, sight.viewAt());
    }
}

void RestoredRows::addSights(QHash<QString, SeenWrites>& sights, const KillerFile& log)
{
    for (const KillerRecord& record : log.records()) {
        if (!record.isConversation() || !record.seen())
            continue;
        const auto found = sights.find(record.conversationId());
        if (found == sights.end())
            sights.insert(record.conversationId(), *record.seen());
        else
            *found = found->unite(*record.seen());
    }
}

void RestoredRows::apply(SqlExecutor& sql, const QString& alias, const OwnWrite& write)
{
    RestoreStep step { sql, alias, write.deviceId, write.atMs, {}, &write.sights };
    sql.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS restore_sighted (id TEXT PRIMARY KEY)"));
    sql.execute(QStringLiteral("DELETE FROM temp.restore_sighted"));
    for (auto it = write.sights.cbegin(); it != write.sights.cend(); ++it)
        sql.execute(
            QStringLiteral("INSERT OR IGNORE INTO temp.restore_sighted (id) VALUES (?)"), { it.key() });
    // What deletions had seen, for the steps of the settings and the views.
    sql.execute(QStringLiteral(
        "CREATE TEMP TABLE IF NOT EXISTS restore_seen (id TEXT PRIMARY KEY, settings_at INTEGER, view_at "
        "INTEGER)"));
    sql.execute(QStringLiteral("DELETE FROM temp.restore_seen"));
    for (auto it = write.seen.cbegin(); it != write.seen.cend(); ++it) {
        const auto value = [](const std::optional<qint64>& ms) { return ms ? QVariant(*ms) : QVariant(); };
        sql.execute(
            QStringLiteral("INSERT INTO temp.restore_seen (id, settings_at, view_at) VALUES (?, ?, ?)"),
            { it.key(), value(it->settingsAt), value(it->viewAt) });
    }
    // The conversations the file lacks go first, whole, as their recorded deletion says.
    for (const QString& id : write.departing) {
        sql.remove(kConversations, QStringLiteral("id = ?"), { id });
        for (const char* table : kOwnedTables)
            sql.remove(QString::fromLatin1(table), QStringLiteral("conversation_id = ?"), { id });
    }
    const auto table
        = [&sql, &alias](const char* name) { return IncomingTable(sql, alias, QString::fromLatin1(name)); };
    if (const IncomingTable messages = table("chat_messages"); messages.present())
        RestoredRowSteps::messages(step, messages, table("conflict_records"));
    if (const IncomingTable memories = table("important_memories"); memories.present())
        RestoredRowSteps::memories(step, memories, table("memory_conflicts"));
    if (const IncomingTable summaries = table("session_summaries"); summaries.present())
        RestoredRowSteps::summaries(step, summaries);
    if (const IncomingTable settings = table("conversation_settings"); settings.present())
        RestoredRowSteps::settings(step, settings);
    if (const IncomingTable views = table("compaction_views"); views.present())
        RestoredRowSteps::views(step, views);
    if (const IncomingTable conversations = table("conversations"); conversations.present())
        settleConversations(step, conversations);
    for (const char* mark : { "restore_written", "restore_incoming", "restore_dropped", "restore_newer",
             "restore_seen", "restore_sighted" })
        sql.execute(QStringLiteral("DROP TABLE IF EXISTS temp.") + QLatin1String(mark));
}
