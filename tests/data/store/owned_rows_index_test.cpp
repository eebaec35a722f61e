#include "core/database.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_sight.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

// A conversation's deletion, the replay of its tombstone and the partial take of one that stays
// reach each table the conversation owns through an index on its conversation column, so their
// cost is what the conversation holds, not what the database holds: no statement of theirs
// steps through a whole table.
// Named, not anonymous: the suite's files are compiled in batches.
namespace owned_rows_index_test {

const QString kHere = QStringLiteral("dev-here");

// Every table a conversation owns, with a row of it for conversation `?1` (the id) and row key
// `?2`.
struct Owned {
    const char* table;
    const char* insert;
};
const Owned kOwned[] = {
    { "conversations",
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, '标题', 1, 1)" },
    { "chat_messages",
        "INSERT INTO chat_messages (id, conversation_id, role, content, attachments, created_at, updated_at, "
        "device_id, version_vector) VALUES (?2, ?1, 'user', '你好', '[]', 1, 1, 'x', '{\"x\":1}')" },
    { "conflict_records",
        "INSERT INTO conflict_records (message_id, conversation_id, version_a, version_b, detected_at) "
        "VALUES (?2, ?1, '{\"version_vector\":{\"x\":1}}', '{\"version_vector\":{\"x\":1}}', 0)" },
    { "important_memories",
        "INSERT INTO important_memories (id, conversation_id, summary, tags, importance, created_at, "
        "version_vector, device_id) VALUES (?2, ?1, '记忆', '[]', 0.5, 1, '{\"x\":1}', 'x')" },
    { "memory_conflicts",
        "INSERT INTO memory_conflicts (memory_id, conversation_id, version_a, version_b, detected_at) "
        "VALUES (?2, ?1, '{}', '{}', 0)" },
    { "session_summaries",
        "INSERT INTO session_summaries (id, conversation_id, summary_text, generated_at, version_vector) "
        "VALUES (?2, ?1, '摘要', 1, '{\"x\":1}')" },
    { "conversation_settings",
        "INSERT INTO conversation_settings (conversation_id, system_prompt, updated_at) VALUES (?1, '提示', "
        "1)" },
    { "compaction_views",
        "INSERT INTO compaction_views (conversation_id, view_id, summary, folded_ids, excerpts, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, '压缩', '[]', '[]', 1, 1, 'x')" },
};

// The statements that stepped through a whole table while it listened, each with how many
// steps.
struct Scans {
    QStringList statements;
};

int onProfile(unsigned, void* context, void* statement, void*)
{
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (steps > 0)
        static_cast<Scans*>(context)->statements
            << QStringLiteral("%1 (%2 steps)").arg(QString::fromUtf8(sqlite3_sql(stmt))).arg(steps);
    return 0;
}

// The cases of the table below act on it from outside: everything is public.
class OwnedRowsIndexTest : public ::testing::Test {
public:
    void SetUp() override
    {
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("index.db"))));
        conversations = await(SqliteConversationStore::open(db, &log));
        messages = await(SqliteMessageStore::open(db, &log, kHere));
        memories = await(SqliteImportantMemoryStore::open(db, kHere));
        views = await(SqliteCompactionViewStore::open(db));
        // Many other conversations, a row of every kind each: a step that walked a whole table
        // would step through all of them.
        for (int c = 0; c < 200; ++c)
            storeConversation(QStringLiteral("other-%1").arg(c));
    }

    void storeConversation(const QString& id)
    {
        await(db->run([id](SqlExecutor& sql) {
            for (const Owned& owned : kOwned) {
                const QString insert = QString::fromLatin1(owned.insert);
                sql.execute(insert,
                    insert.contains(QLatin1String("?2")) ? QVariantList { id, id + QStringLiteral("-row") }
                                                         : QVariantList { id });
            }
        }));
    }

    // The statements of `step` that walked a whole table.
    QStringList scansOf(const std::function<void()>& step)
    {
        auto scans = std::make_shared<Scans>();
        await(db->run([scans](SqlExecutor& sql) {
            sqlite3_trace_v2(sql.handle(), SQLITE_TRACE_PROFILE, &onProfile, scans.get());
        }));
        step();
        await(db->run([](SqlExecutor& sql) { sqlite3_trace_v2(sql.handle(), 0, nullptr, nullptr); }));
        return scans->statements;
    }

    KillerFileStore log;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteImportantMemoryStore> memories;
    std::shared_ptr<SqliteCompactionViewStore> views;
};

TEST_F(OwnedRowsIndexTest, DeletionReplayAndPartialTakeReachEveryOwnedTableByIndex)
{
    // The index each owned table is reached by, on its conversation column.
    const SqlRows indexes = await(db->rawQuery(QStringLiteral(
        "SELECT m.name || '.' || p.name FROM sqlite_schema AS m, pragma_index_list(m.name) AS l, "
        "pragma_index_info(l.name) AS p WHERE m.type = 'table' AND p.seqno = 0")));
    QStringList indexed;
    for (const SqlRow& row : indexes)
        indexed << row.first().toString();
    for (const Owned& owned : kOwned) {
        const QString table = QString::fromLatin1(owned.table);
        const QString column = table == QLatin1String("conversations") ? QStringLiteral("id")
                                                                       : QStringLiteral("conversation_id");
        EXPECT_TRUE(indexed.contains(table + QLatin1Char('.') + column)) << owned.table;
    }

    struct Case {
        const char* name;
        std::function<void(OwnedRowsIndexTest&, const QString&)> step;
    };
    const Case cases[] = {
        { "the user's deletion",
            [](OwnedRowsIndexTest& t, const QString& id) {
                await(t.conversations->deleteConversation(id));
            } },
        { "leaving an empty chat",
            [](OwnedRowsIndexTest& t, const QString& id) {
                await(t.db->execute(
                    QStringLiteral("DELETE FROM chat_messages WHERE conversation_id = ?"), { id }));
                EXPECT_TRUE(await(t.conversations->deleteWhenEmpty(id)));
            } },
        { "the replay of a tombstone that saw everything",
            [](OwnedRowsIndexTest& t, const QString& id) {
                const SeenWrites seen
                    = await(t.db->run([id](SqlExecutor& sql) { return ConversationSight::read(sql, id); }));
                EXPECT_EQ(await(t.conversations->deleteEachAsSeen({ KillerRecord::conversation(id, seen) })),
                    QList<ConversationStore::Taking> { ConversationStore::Taking::went });
            } },
        { "the replay of a tombstone that saw nothing, and the partial take after it",
            [](OwnedRowsIndexTest& t, const QString& id) {
                const SeenWrites none(VectorClock(), SeenWrites::Holdings {});
                EXPECT_EQ(await(t.conversations->deleteEachAsSeen({ KillerRecord::conversation(id, none) })),
                    QList<ConversationStore::Taking> { ConversationStore::Taking::stayed });
                await(t.messages->deleteCovered(id, none, kHere));
                await(t.memories->deleteCovered(id, none));
            } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("target-%1").arg(n++);
        storeConversation(id);
        const QStringList scans = scansOf([&] { c.step(*this, id); });
        EXPECT_TRUE(scans.isEmpty()) << scans.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace owned_rows_index_test
