#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SqlExecutor;

// The tables of the conversation, message, memory and compaction-view stores, and the steps
// that bring an older database file up to them. There are no versioned migrations: every
// store creates what is missing and adds missing columns each time it is opened.
//
// Everything that takes a SqlExecutor runs inside one Database::run / transaction job.
namespace StoreSchema {

// One column added by ALTER TABLE when an older file lacks it.
struct ColumnDefinition {
    QString name;
    QString definition;
};

// CREATE TABLE IF NOT EXISTS / CREATE INDEX IF NOT EXISTS statements.
QString createConversations(); // without `pinned`: that column always comes through ALTER TABLE
QString createConversationSettings();
QString createSessionSummaries();
QString createChatMessages();
QString createMessagesIndex(); // idx_messages_conversation_created
QString createConflictRecords();
QString createConflictsIndex(); // idx_conflicts_conversation
QString createImportantMemories(); // the first eleven columns; the rest come through ALTER TABLE
QString createMemoriesIndex(); // idx_memories_conversation
QString createMemoryConflicts();
QString createMemoryConflictsIndex(); // idx_memory_conflicts_conversation
QString createCompactionViews();

// Columns added when missing, in the order they are added.
QList<ColumnDefinition> conversationSettingsColumns();
QList<ColumnDefinition> conversationsColumns();
QList<ColumnDefinition> chatMessagesColumns();
QList<ColumnDefinition> importantMemoriesColumns();
QList<ColumnDefinition> sessionSummariesColumns();
// The list above for `table`; empty for a table that never gained a column.
QList<ColumnDefinition> addedColumns(const QString& table);

// Adds every listed column whose name the table lacks (by PRAGMA table_info), in list order.
// A table that does not exist is left alone. Returns the names added.
QStringList addMissingColumns(SqlExecutor& sql, const QString& table, const QList<ColumnDefinition>& columns);

// The eight tables that a sync carries.
QStringList syncedTables();
// The column naming the conversation a row of `table` belongs to: "id" for `conversations`,
// "conversation_id" for the others.
QString conversationColumn(const QString& table);
// Writes to `tables` then tell which conversations they reached (SqlExecutor::keyWritesBy), so
// that whoever follows one conversation's rows re-reads only for that conversation.
void keyWritesByConversation(SqlExecutor& sql, const QStringList& tables);

// Each store's own tables: created when missing, then extended, and their writes keyed by
// conversation.
void ensureConversationTables(SqlExecutor& sql);
void ensureMessageTables(SqlExecutor& sql);
void ensureMemoryTables(SqlExecutor& sql);
void ensureCompactionViewTable(SqlExecutor& sql);
// All eight tables and their indexes. Deleting a conversation reaches into the tables of the
// other stores, so whoever deletes makes sure they all exist first.
void ensureAll(SqlExecutor& sql);

// User text for `LIKE ? ESCAPE '\'`: "\" becomes "\\", then "%" "\%" and "_" "\_".
QString escapeLike(const QString& text);

} // namespace StoreSchema
