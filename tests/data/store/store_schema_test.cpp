/*
 * Checks the store schema against a real database file: what an empty database receives, how older
 * tables are brought up to date, and how text is escaped for a LIKE pattern. The fixture opens the
 * file, a test changes it through the executor or plain SQL, and two helpers read the outcome back
 * from SQLite's own catalogue. Names are compared together with their order, so a reordered column
 * list fails here as surely as a missing column. The escaping test needs no database and stands
 * outside the fixture.
 */
#include "core/database.h"
#include "core/sql_executor.h"
#include "data/store/store_schema.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class StoreSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests count on a file without tables: the last fixture test expects the table list
        // to be empty after its call.
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("schema.db"))));
    }

    // Gives the column names in the order tableInfo reports them. The comparisons below rely on
    // that order, since ALTER TABLE appends new columns at the end.
    QStringList columns(const QString& table)
    {
        QStringList names;
        for (const SqlRow& row : await(db->tableInfo(table)))
            names.append(row.value(QStringLiteral("name")).toString());
        return names;
    }

    // Leaves out the names SQLite reserves for itself, such as the automatic index behind a TEXT
    // PRIMARY KEY, which would otherwise turn up in the index list. Sorting by name makes the
    // result independent of the order of creation.
    QStringList objects(const QString& type)
    {
        QStringList names;
        const SqlRows rows = await(db->rawQuery(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name"),
            { type }));
        for (const SqlRow& row : rows)
            names.append(row.value(QStringLiteral("name")).toString());
        return names;
    }

    std::shared_ptr<Database> db;
};

TEST_F(StoreSchemaTest, ANewFileGetsEveryTableAndIndex)
{
    await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));

    EXPECT_EQ(objects(QStringLiteral("table")),
        QStringList({ "chat_messages", "compaction_views", "conflict_records", "conversation_settings",
            "conversations", "held_tombstones", "important_memories", "memory_conflicts",
            "session_summaries" }));
    EXPECT_EQ(objects(QStringLiteral("index")),
        QStringList({ "idx_conflicts_conversation", "idx_memories_conversation",
            "idx_memory_conflicts_conversation", "idx_messages_conversation_created" }));
    // `pinned`, the edit stamps and the restore mark are not in the CREATE statement: they
    // arrive last, through ALTER TABLE.
    EXPECT_EQ(columns(QStringLiteral("conversations")),
        QStringList({ "id", "title", "created_at", "updated_at", "is_group", "member_ids", "pinned",
            "edited_at", "title_edited_at", "pinned_edited_at", "members_edited_at", "restored_at",
            "created_as_written", "updated_as_written" }));
    // Skips the first eleven columns and compares the whole tail, so this also pins the total at
    // fifteen.
    EXPECT_EQ(columns(QStringLiteral("important_memories")).mid(11),
        QStringList({ "locked", "reextract_count", "last_used_at", "edit_vector" }));
    // A summary's write stamp arrives last, through ALTER TABLE, as well.
    EXPECT_EQ(columns(QStringLiteral("session_summaries")).last(), QStringLiteral("updated_at"));
    // Thirteen is the nine columns of the older table in the next test plus the four added to it
    // there.
    EXPECT_EQ(columns(QStringLiteral("chat_messages")).size(), 13);
    EXPECT_EQ(columns(QStringLiteral("conversation_settings")).size(), 25);
}

TEST_F(StoreSchemaTest, AnOlderFileGainsItsMissingColumnsOnce)
{
    // The rows go in before the upgrade, so that the checks below see what an added column holds
    // for data that was already there.
    await(db->execute(QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY)")));
    await(db->execute(QStringLiteral("INSERT INTO conversations (id) VALUES ('c1'), ('c2')")));
    await(db->execute(QStringLiteral(
        "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, "
        "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, "
        "device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, version_vector TEXT NOT NULL)")));
    await(
        db->execute(QStringLiteral("CREATE TABLE conversation_settings (conversation_id TEXT PRIMARY KEY)")));
    await(db->execute(QStringLiteral("INSERT INTO conversation_settings VALUES ('c1')")));

    // ensureAll has already added the columns when addMissingColumns looks at the same table, so
    // the list of names it returns must be empty.
    const QStringList added = await(db->run([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        return StoreSchema::addMissingColumns(
            sql, QStringLiteral("chat_messages"), StoreSchema::chatMessagesColumns());
    }));
    EXPECT_TRUE(added.isEmpty());

    // Here `pinned` comes before `is_group`, unlike in a new file. A new table has `is_group` and
    // `member_ids` from its CREATE statement, while this one gets all three by ALTER TABLE.
    EXPECT_EQ(columns(QStringLiteral("conversations")),
        QStringList({ "id", "title", "created_at", "updated_at", "pinned", "is_group", "member_ids",
            "edited_at", "title_edited_at", "pinned_edited_at", "members_edited_at", "restored_at",
            "created_as_written", "updated_as_written" }));
    EXPECT_EQ(columns(QStringLiteral("chat_messages")).mid(9),
        QStringList({ "updated_at", "pinned", "speaker_name", "speaker_id" }));

    const SqlRows rows = await(db->rawQuery(
        QStringLiteral("SELECT title, pinned, member_ids, edited_at, title_edited_at, pinned_edited_at, "
                       "members_edited_at, restored_at, created_as_written, updated_as_written FROM "
                       "conversations ORDER BY id")));
    // Stops here on a wrong count, because the loop below would pass without checking anything if
    // there were no rows.
    ASSERT_EQ(rows.size(), 2);
    for (const SqlRow& row : rows) {
        // The stamps must be NULL, not zero or an empty string, so that a row from before the
        // upgrade can be told from an edited one.
        for (const char* stamp : { "edited_at", "title_edited_at", "pinned_edited_at", "members_edited_at",
                 "restored_at", "created_as_written", "updated_as_written" })
            EXPECT_TRUE(row.value(QLatin1String(stamp)).isNull()) << stamp << ": nobody edited these rows";
        EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QString());
        EXPECT_EQ(row.value(QStringLiteral("pinned")).toLongLong(), 0);
        EXPECT_EQ(row.value(QStringLiteral("member_ids")).toString(), QStringLiteral("[]"));
    }
    // The row inserted above guarantees that first() has something to return.
    const SqlRow settings = await(db->query(QStringLiteral("conversation_settings"))).first();
    EXPECT_DOUBLE_EQ(settings.value(QStringLiteral("temperature")).toDouble(), 1.0);
    EXPECT_EQ(settings.value(QStringLiteral("group_rounds")).toLongLong(), 2);
    EXPECT_TRUE(settings.value(QStringLiteral("model")).isNull());

    // Opening again adds nothing.
    const QStringList again = await(db->run([](SqlExecutor& sql) {
        // Gathers the names from both tables, so one check for an empty list covers them together.
        QStringList all;
        all += StoreSchema::addMissingColumns(
            sql, QStringLiteral("conversations"), StoreSchema::conversationsColumns());
        all += StoreSchema::addMissingColumns(
            sql, QStringLiteral("conversation_settings"), StoreSchema::conversationSettingsColumns());
        return all;
    }));
    EXPECT_TRUE(again.isEmpty());
}

TEST_F(StoreSchemaTest, AMissingTableGetsNoColumns)
{
    // Nothing has created the table at this point. The call must return an empty list and must not
    // create the table as a side effect.
    const QStringList added = await(db->run([](SqlExecutor& sql) {
        return StoreSchema::addMissingColumns(
            sql, QStringLiteral("chat_messages"), StoreSchema::chatMessagesColumns());
    }));
    EXPECT_TRUE(added.isEmpty());
    EXPECT_TRUE(objects(QStringLiteral("table")).isEmpty());
}

// The order matters: if the wildcards went first, the backslash put before `%` would itself be
// doubled, and `50%` would end as `50\\%` and not `50\%`. In the mixed case `\%_` becomes
// `\\\%\_`: two characters for each of the three.
TEST(EscapeLikeTest, EscapesTheBackslashFirstThenTheWildcards)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "50%", "50\\%" },
        { "a_b", "a\\_b" },
        { "C:\\dir", "C:\\\\dir" },
        { "\\%_", "\\\\\\%\\_" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoreSchema::escapeLike(c.text), c.expected) << c.text.toStdString();
}

} // namespace
