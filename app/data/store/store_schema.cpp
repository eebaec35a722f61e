/*
 * Builds the SQLite tables that hold conversations, messages, memories and compaction views, and
 * brings older files up to the same columns. The create functions return SQL text that leaves an
 * existing table untouched, so a column missing from an old file arrives through the matching
 * column list and addMissingColumns. The ensure functions run both steps in that order and then
 * key the writes of their tables by conversation. Nothing here records a schema version: what a
 * file lacks is worked out from its tables on each run, so running the steps again changes
 * nothing.
 */
#include "data/store/store_schema.h"

#include "core/sql_executor.h"
#include "data/deletion_log/held_tombstones.h"

#include <QSet>

namespace StoreSchema {

// A change to this statement reaches new files alone, because IF NOT EXISTS skips a table that is
// already there. A column meant for existing files must also be in conversationsColumns. A new
// table starts without eight of the columns listed there, from `pinned` to `updated_as_written`,
// and gets them from the ALTER TABLE step that ensureConversationTables runs next.
QString createConversations()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS conversations ("
                          "id TEXT PRIMARY KEY, "
                          "title TEXT NOT NULL, "
                          "created_at INTEGER NOT NULL, "
                          "updated_at INTEGER NOT NULL, "
                          "is_group INTEGER NOT NULL DEFAULT 0, "
                          "member_ids TEXT NOT NULL DEFAULT '[]')");
}

// Holds one row per conversation, since the conversation id is the primary key. Every other column
// here is repeated in conversationSettingsColumns with the same type and default, so a new table
// needs no ALTER TABLE. Keep the two in step: with different defaults, a row that leaves the
// column out would read differently in a new file and in an upgraded one.
QString createConversationSettings()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS conversation_settings ("
                          "conversation_id TEXT PRIMARY KEY, "
                          "title TEXT, "
                          "system_prompt TEXT, "
                          "temperature REAL NOT NULL DEFAULT 1.0, "
                          "thinking_effort INTEGER NOT NULL DEFAULT 1, "
                          "compression_enabled INTEGER NOT NULL DEFAULT 1, "
                          "compression_threshold REAL NOT NULL DEFAULT 0.8, "
                          "context_limit INTEGER, "
                          "keep_recent_count INTEGER NOT NULL DEFAULT 6, "
                          "compression_level INTEGER NOT NULL DEFAULT 1, "
                          "keep_recent_ratio REAL NOT NULL DEFAULT 0.15, "
                          "keep_oldest_ratio REAL NOT NULL DEFAULT 0.10, "
                          "suppress_compression_prompt INTEGER NOT NULL DEFAULT 0, "
                          "model TEXT, "
                          "skip_files INTEGER NOT NULL DEFAULT 0, "
                          "skip_images INTEGER NOT NULL DEFAULT 0, "
                          "max_output_tokens INTEGER, "
                          "auto_memory INTEGER NOT NULL DEFAULT 1, "
                          "memory_sync INTEGER NOT NULL DEFAULT 0, "
                          "memory_code TEXT, "
                          "ai_font TEXT, "
                          "user_font TEXT, "
                          "group_ai_fonts TEXT, "
                          "group_rounds INTEGER NOT NULL DEFAULT 2, "
                          "updated_at INTEGER)");
}

// UNIQUE on the conversation id limits a conversation to one summary, although rows have an id of
// their own: inserting a second summary under a new id breaks the constraint unless the statement
// says how to settle it. The constraint also brings its own index, so lookups by conversation need
// no separate one.
QString createSessionSummaries()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS session_summaries ("
                          "id TEXT PRIMARY KEY, "
                          "conversation_id TEXT NOT NULL UNIQUE, "
                          "summary_text TEXT NOT NULL, "
                          "generated_at INTEGER NOT NULL, "
                          "user_edited INTEGER NOT NULL DEFAULT 0, "
                          "source_message_count INTEGER NOT NULL DEFAULT 0, "
                          "version_vector TEXT NOT NULL)");
}

// `updated_at` is NOT NULL here but nullable in chatMessagesColumns, so code that reads rows must
// allow for a null there in a file that gained the column later.
QString createChatMessages()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS chat_messages ("
                          "id TEXT PRIMARY KEY, "
                          "conversation_id TEXT NOT NULL, "
                          "role TEXT NOT NULL, "
                          "content TEXT NOT NULL, "
                          "attachments TEXT NOT NULL, "
                          "created_at INTEGER NOT NULL, "
                          "updated_at INTEGER NOT NULL, "
                          "device_id TEXT NOT NULL, "
                          "deleted INTEGER NOT NULL DEFAULT 0, "
                          "pinned INTEGER NOT NULL DEFAULT 0, "
                          "version_vector TEXT NOT NULL, "
                          "speaker_name TEXT, "
                          "speaker_id TEXT)");
}

// The conversation id comes first, so that one conversation's rows lie together in the index,
// already ordered by creation time. A query for one conversation sorted by `created_at` can then
// be answered without a separate sort. With the columns the other way round, it would have to pass
// over other conversations' rows.
QString createMessagesIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_conversation_created "
                          "ON chat_messages (conversation_id, created_at)");
}

// With the message id as primary key, a message has at most one conflict on file. A further
// conflict for the same message has to update or replace the row, as a plain insert would fail.
QString createConflictRecords()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS conflict_records ("
                          "message_id TEXT PRIMARY KEY, "
                          "conversation_id TEXT NOT NULL, "
                          "version_a TEXT NOT NULL, "
                          "version_b TEXT NOT NULL, "
                          "detected_at INTEGER NOT NULL, "
                          "last_user_input_a TEXT, "
                          "last_user_input_b TEXT, "
                          "status INTEGER NOT NULL DEFAULT 0)");
}

QString createConflictsIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_conflicts_conversation "
                          "ON conflict_records (conversation_id)");
}

// `scope` and `scope_key` stand both here and in importantMemoriesColumns, with the same defaults,
// so rows that predate them read as 'personal'. The other four columns of that list are added by
// ALTER TABLE even in a new file.
QString createImportantMemories()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS important_memories ("
                          "id TEXT PRIMARY KEY, "
                          "conversation_id TEXT NOT NULL, "
                          "summary TEXT NOT NULL, "
                          "tags TEXT NOT NULL, "
                          "importance REAL NOT NULL, "
                          "created_at INTEGER NOT NULL, "
                          "version_vector TEXT NOT NULL, "
                          "device_id TEXT NOT NULL, "
                          "deleted INTEGER NOT NULL DEFAULT 0, "
                          "scope TEXT NOT NULL DEFAULT 'personal', "
                          "scope_key TEXT NOT NULL DEFAULT '')");
}

// A conversation's deletion, the replay of its tombstone and a restore each read and remove its
// memory points by conversation: without the index each of them walks every memory point stored.
QString createMemoriesIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_memories_conversation "
                          "ON important_memories (conversation_id)");
}

// Keyed like the message conflicts, by the id of the disputed row, so a memory point has at most
// one conflict on file.
QString createMemoryConflicts()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS memory_conflicts ("
                          "memory_id TEXT PRIMARY KEY, "
                          "conversation_id TEXT NOT NULL, "
                          "version_a TEXT NOT NULL, "
                          "version_b TEXT NOT NULL, "
                          "detected_at INTEGER NOT NULL, "
                          "status INTEGER NOT NULL DEFAULT 0)");
}

// As the memory points': their conflicts go with their conversation.
QString createMemoryConflictsIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_memory_conflicts_conversation "
                          "ON memory_conflicts (conversation_id)");
}

// The conversation id is the primary key, so a conversation keeps a single view, and storing
// another means replacing or updating that row. `view_id` carries no uniqueness constraint of its
// own.
QString createCompactionViews()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS compaction_views ("
                          "conversation_id TEXT PRIMARY KEY, "
                          "view_id TEXT NOT NULL, "
                          "level INTEGER NOT NULL DEFAULT 1, "
                          "summary TEXT NOT NULL, "
                          "folded_ids TEXT NOT NULL, "
                          "excerpts TEXT NOT NULL, "
                          "created_at INTEGER NOT NULL, "
                          "updated_at INTEGER NOT NULL, "
                          "device_id TEXT NOT NULL)");
}

// SQLite refuses to add a NOT NULL column without a non-null default, because the rows already
// stored need a value at once. That is why each NOT NULL entry in these lists carries a default,
// while a column with no sensible default is left nullable.
QList<ColumnDefinition> conversationSettingsColumns()
{
    return {
        { QStringLiteral("title"), QStringLiteral("TEXT") },
        { QStringLiteral("system_prompt"), QStringLiteral("TEXT") },
        { QStringLiteral("temperature"), QStringLiteral("REAL NOT NULL DEFAULT 1.0") },
        { QStringLiteral("thinking_effort"), QStringLiteral("INTEGER NOT NULL DEFAULT 1") },
        { QStringLiteral("compression_enabled"), QStringLiteral("INTEGER NOT NULL DEFAULT 1") },
        { QStringLiteral("compression_threshold"), QStringLiteral("REAL NOT NULL DEFAULT 0.8") },
        { QStringLiteral("context_limit"), QStringLiteral("INTEGER") },
        { QStringLiteral("keep_recent_count"), QStringLiteral("INTEGER NOT NULL DEFAULT 6") },
        { QStringLiteral("compression_level"), QStringLiteral("INTEGER NOT NULL DEFAULT 1") },
        { QStringLiteral("keep_recent_ratio"), QStringLiteral("REAL NOT NULL DEFAULT 0.15") },
        { QStringLiteral("keep_oldest_ratio"), QStringLiteral("REAL NOT NULL DEFAULT 0.10") },
        { QStringLiteral("suppress_compression_prompt"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("model"), QStringLiteral("TEXT") },
        { QStringLiteral("skip_files"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("skip_images"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("max_output_tokens"), QStringLiteral("INTEGER") },
        { QStringLiteral("auto_memory"), QStringLiteral("INTEGER NOT NULL DEFAULT 1") },
        { QStringLiteral("memory_sync"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("memory_code"), QStringLiteral("TEXT") },
        { QStringLiteral("ai_font"), QStringLiteral("TEXT") },
        { QStringLiteral("user_font"), QStringLiteral("TEXT") },
        { QStringLiteral("group_ai_fonts"), QStringLiteral("TEXT") },
        { QStringLiteral("group_rounds"), QStringLiteral("INTEGER NOT NULL DEFAULT 2") },
        { QStringLiteral("updated_at"), QStringLiteral("INTEGER") },
    };
}

// Added columns go to the end of the table, so their positions differ between files. A new table
// has `is_group` before `pinned`, while a file that lacked both gets `pinned` first, in list
// order. Statements on this table should therefore name their columns rather than count on
// position.
QList<ColumnDefinition> conversationsColumns()
{
    return {
        { QStringLiteral("title"), QStringLiteral("TEXT NOT NULL DEFAULT \"\"") },
        { QStringLiteral("created_at"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("updated_at"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("pinned"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("is_group"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("member_ids"), QStringLiteral("TEXT NOT NULL DEFAULT '[]'") },
        // Nullable: older rows, and rows from builds that do not keep it, have no edit stamp.
        { QStringLiteral("edited_at"), QStringLiteral("INTEGER") },
        // Each edited field's own stamp, nullable for the same reason.
        { QStringLiteral("title_edited_at"), QStringLiteral("INTEGER") },
        { QStringLiteral("pinned_edited_at"), QStringLiteral("INTEGER") },
        { QStringLiteral("members_edited_at"), QStringLiteral("INTEGER") },
        // When a restore or an import last brought rows of it back; nullable as well.
        { QStringLiteral("restored_at"), QStringLiteral("INTEGER") },
        // The creation and update times as the device that wrote them stamped them, where the
        // stored ones were held to this device's bound (OutsideStamps); null where they were not.
        { QStringLiteral("created_as_written"), QStringLiteral("INTEGER") },
        { QStringLiteral("updated_as_written"), QStringLiteral("INTEGER") },
    };
}

// `updated_at` is nullable here, unlike in createChatMessages: messages stored before the column
// existed keep null, which tells them apart from rows with a real update time.
QList<ColumnDefinition> chatMessagesColumns()
{
    return {
        { QStringLiteral("updated_at"), QStringLiteral("INTEGER") },
        { QStringLiteral("pinned"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("speaker_name"), QStringLiteral("TEXT") },
        { QStringLiteral("speaker_id"), QStringLiteral("TEXT") },
    };
}

QList<ColumnDefinition> importantMemoriesColumns()
{
    return {
        { QStringLiteral("locked"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("reextract_count"), QStringLiteral("INTEGER NOT NULL DEFAULT 0") },
        { QStringLiteral("last_used_at"), QStringLiteral("INTEGER") },
        { QStringLiteral("scope"), QStringLiteral("TEXT NOT NULL DEFAULT 'personal'") },
        { QStringLiteral("scope_key"), QStringLiteral("TEXT NOT NULL DEFAULT ''") },
        // Nullable: rows of builds that did not tell edits from uses read their writer's counter
        // as their one edit.
        { QStringLiteral("edit_vector"), QStringLiteral("TEXT") },
    };
}

QList<ColumnDefinition> sessionSummariesColumns()
{
    return {
        // Nullable: rows of builds that kept only the generation time have no write stamp.
        { QStringLiteral("updated_at"), QStringLiteral("INTEGER") },
    };
}

// Must agree with the lists the ensure functions pass to addMissingColumns: a table that gains its
// first added column needs a branch here as well as a call there. Without the branch, a caller
// gets an empty list, the same answer as for an unknown table.
QList<ColumnDefinition> addedColumns(const QString& table)
{
    if (table == QLatin1String("conversation_settings"))
        return conversationSettingsColumns();
    if (table == QLatin1String("conversations"))
        return conversationsColumns();
    if (table == QLatin1String("chat_messages"))
        return chatMessagesColumns();
    if (table == QLatin1String("important_memories"))
        return importantMemoriesColumns();
    if (table == QLatin1String("session_summaries"))
        return sessionSummariesColumns();
    return {};
}

// Table names, column names and definitions go into the statement as plain text, since SQL
// parameters cannot stand for them, so callers must pass fixed names and never outside input. For
// example, a `chat_messages` table that already has `updated_at` and `pinned` gets two ALTER TABLE
// statements, and the result is `speaker_name`, `speaker_id`.
QStringList addMissingColumns(SqlExecutor& sql, const QString& table, const QList<ColumnDefinition>& columns)
{
    // A SQLite table has at least one column, so an empty answer means that the table does not
    // exist. Going on would run ALTER TABLE against a missing table and fail.
    const SqlRows info = sql.tableInfo(table);
    if (info.isEmpty())
        return {};
    QSet<QString> existing;
    for (const SqlRow& row : info)
        existing.insert(row.value(QStringLiteral("name")).toString());
    QStringList added;
    for (const ColumnDefinition& column : columns) {
        if (existing.contains(column.name))
            continue;
        sql.execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column.name
            + QLatin1Char(' ') + column.definition);
        // Counting the new column as present lets a name listed twice be skipped the second time,
        // where a second ALTER TABLE would fail on a duplicate column.
        existing.insert(column.name);
        added.append(column.name);
    }
    return added;
}

// The table that HeldTombstones::ensureTable sets up is not in this list, although ensureAll
// prepares it along with these eight.
QStringList syncedTables()
{
    return { QStringLiteral("conversations"), QStringLiteral("conversation_settings"),
        QStringLiteral("session_summaries"), QStringLiteral("chat_messages"),
        QStringLiteral("conflict_records"), QStringLiteral("important_memories"),
        QStringLiteral("memory_conflicts"), QStringLiteral("compaction_views") };
}

// Any name other than `conversations` gets `conversation_id`, without a check that the table has
// such a column, so a new table passed through here must have one.
QString conversationColumn(const QString& table)
{
    return table == QLatin1String("conversations") ? QStringLiteral("id") : QStringLiteral("conversation_id");
}

void keyWritesByConversation(SqlExecutor& sql, const QStringList& tables)
{
    for (const QString& table : tables)
        sql.keyWritesBy(table, conversationColumn(table));
}

// No index is created here because each lookup by conversation already has one: `id` and
// `conversation_id` are primary keys in the first two tables, and the summaries' `conversation_id`
// is UNIQUE. Creating comes before extending, since addMissingColumns skips a table that does not
// exist and a new `conversations` table would then be left without `pinned`.
void ensureConversationTables(SqlExecutor& sql)
{
    sql.execute(createConversations());
    sql.execute(createConversationSettings());
    sql.execute(createSessionSummaries());
    addMissingColumns(sql, QStringLiteral("conversation_settings"), conversationSettingsColumns());
    addMissingColumns(sql, QStringLiteral("conversations"), conversationsColumns());
    addMissingColumns(sql, QStringLiteral("session_summaries"), sessionSummariesColumns());
    keyWritesByConversation(sql,
        { QStringLiteral("conversations"), QStringLiteral("conversation_settings"),
            QStringLiteral("session_summaries") });
}

// The indexes can be created before the missing columns are added because they use
// `conversation_id` and `created_at`, which are part of the create statements. An index on a
// column from chatMessagesColumns would have to come after addMissingColumns, or it would fail on
// an older file.
void ensureMessageTables(SqlExecutor& sql)
{
    sql.execute(createChatMessages());
    sql.execute(createMessagesIndex());
    sql.execute(createConflictRecords());
    sql.execute(createConflictsIndex());
    addMissingColumns(sql, QStringLiteral("chat_messages"), chatMessagesColumns());
    keyWritesByConversation(sql, { QStringLiteral("chat_messages"), QStringLiteral("conflict_records") });
}

void ensureMemoryTables(SqlExecutor& sql)
{
    sql.execute(createImportantMemories());
    sql.execute(createMemoryConflicts());
    addMissingColumns(sql, QStringLiteral("important_memories"), importantMemoriesColumns());
    sql.execute(createMemoriesIndex());
    sql.execute(createMemoryConflictsIndex());
    keyWritesByConversation(
        sql, { QStringLiteral("important_memories"), QStringLiteral("memory_conflicts") });
}

void ensureCompactionViewTable(SqlExecutor& sql)
{
    sql.execute(createCompactionViews());
    keyWritesByConversation(sql, { QStringLiteral("compaction_views") });
}

// The tables declare no foreign keys, so the four store groups do not depend on each other's
// order. It also means that SQLite removes nothing by cascade: whoever deletes a conversation must
// clear its rows from each table.
void ensureAll(SqlExecutor& sql)
{
    ensureConversationTables(sql);
    ensureMessageTables(sql);
    ensureMemoryTables(sql);
    ensureCompactionViewTable(sql);
    HeldTombstones::ensureTable(sql);
}

// Escapes the text alone: the caller adds its own surrounding wildcards afterwards, or they would
// be escaped too, and must write the ESCAPE clause, since LIKE has no escape character in SQLite
// by default.
QString escapeLike(const QString& text)
{
    QString escaped = text;
    // The backslash has to be doubled first. The text 50% becomes 50\% in the next step; doubling
    // backslashes after that would give 50\\%, which matches a literal backslash and leaves the
    // percent sign a wildcard again.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return escaped;
}

} // namespace StoreSchema
