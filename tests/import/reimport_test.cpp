/*
 * Runs the same export files through the importers at several clock times and compares the
 * results. The table in cases() feeds two of the tests: one compares the parsed messages, the
 * other commits them, deletes one and commits the file again. Two further tests start from rows
 * with older times and counters, and from the ZIP wizard, which writes to a database itself. The
 * fixture holds the manual clock, the database, the store and the orchestrator; nextRun() moves
 * the clock between imports.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_message_store.h"
#include "import/deepseek_zip_import.h"
#include "import/deepseek_zip_importer.h"
#include "import/import_orchestrator.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <gtest/gtest.h>

// Importing the same file again must give the rows of the first import: the same ids, times and
// version vectors, whatever the clock says and however many times it is imported. A message the
// user deleted in between stays deleted, without a conflict beside it.
namespace {

const qint64 kFirstRun = 1767225600000; // 2026-01-01T00:00:00Z
// The store and the orchestrator are both opened under this device, and local deletions are made
// in its name.
const QString kDevice = QStringLiteral("dev-local");

// Chooses the importer that parse() sends a case through.
enum class Route { json, zip, text };

struct Case {
    const char* name;
    Route route;
    QByteArray file;
};

// An archive with a single entry. The entry name is read as Latin-1, so other characters belong in
// the JSON.
QByteArray zipOf(const char* name, const QByteArray& json)
{
    return buildZip({ { QString::fromLatin1(name), json } });
}

// Every importer, and every field a message may lack that a run could otherwise fill in.
const QList<Case>& cases()
{
    // Each case has a conversation id of its own. The deletion test runs them all against one
    // store and counts rows per conversation, so a shared id would mix the rows of two cases.
    static const QList<Case> all {
        { "json without times", Route::json,
            R"({"id":"c-j1","messages":[{"id":"m1","role":"user","content":"你好"},
                {"id":"m2","role":"assistant","content":"在的"}]})" },
        { "json without ids or times", Route::json,
            R"({"id":"c-j2","messages":[{"role":"user","content":"你好"},{"role":"assistant","content":"在的"}]})" },
        { "json with a time that reads as none", Route::json,
            R"({"id":"c-j3","messages":[{"id":"m1","role":"user","content":"你好","time":"昨天下午"},
                {"id":"m2","role":"assistant","content":"在的","inserted_at":"later"}]})" },
        { "json with a time on the first message only", Route::json,
            R"({"id":"c-j4","messages":[{"id":"m1","role":"user","content":"你好","inserted_at":"2024-05-01T10:30:00Z"},
                {"id":"m2","role":"assistant","content":"在的"},{"id":"m3","role":"user","content":"好"}]})" },
        { "json with the conversation's time only", Route::json,
            R"({"id":"c-j5","inserted_at":"2024-05-01T10:30:00Z","messages":[{"role":"user","content":"你好"},
                {"role":"assistant","content":"在的"}]})" },
        { "json repeating an equal turn without id or time", Route::json,
            R"({"id":"c-j6","messages":[{"role":"user","content":"嗯"},{"role":"assistant","content":"好"},
                {"role":"user","content":"嗯"}]})" },
        { "zip message without id", Route::zip,
            zipOf("chat_sessions/s-z1.json",
                R"({"title":"无 id","messages":[
                    {"role":"USER","inserted_at":"2024-05-01T10:30:00Z","fragments":[{"type":"REQUEST","content":"你好"}]},
                    {"role":"ASSISTANT","inserted_at":1714559405,"fragments":[{"type":"RESPONSE","content":"在的"}]}]})") },
        { "zip message without time", Route::zip,
            zipOf("chat_sessions/s-z2.json",
                R"({"title":"无时间","messages":[
                    {"id":"1","role":"USER","fragments":[{"type":"REQUEST","content":"你好"}]},
                    {"id":"2","role":"ASSISTANT","inserted_at":"不是时间","fragments":[{"type":"RESPONSE","content":"在的"}]}]})") },
        { "zip messages without id or time, one repeated", Route::zip,
            zipOf("chat_sessions/s-z3.json",
                R"({"title":"都没有","messages":[
                    {"role":"USER","fragments":[{"type":"REQUEST","content":"嗯"}]},
                    {"role":"ASSISTANT","fragments":[{"type":"RESPONSE","content":"好"}]},
                    {"role":"USER","fragments":[{"type":"REQUEST","content":"嗯"}]}]})") },
        { "zip conversation list without ids or times", Route::zip,
            zipOf("conversations.json",
                R"([{"id":"s-z4","title":"列表","messages":[{"role":"user","content":"你好"},
                    {"role":"assistant","content":"在的"}]}])") },
        { "text log naming its conversation, without times", Route::text,
            "导出的记录\n[会话ID] c-t1\n[消息]\nid: t1\nrole: user\ncontent:\n~~~~\n你好\n~~~~\n"
            "[消息]\nid: t2\nrole: assistant\ntime: 不是时间\ncontent:\n~~~~\n在的\n~~~~\n" },
    };
    return all;
}

class ReimportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is put in place first, so nothing opened below sees the real time.
        clock = std::make_shared<ManualClock>(kFirstRun);
        Clock::setInstance(clock);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("reimport.db"))));
        // The store receives the address of deletionLog and the same database handle that the
        // tests use for raw SQL.
        store = await(SqliteMessageStore::open(db, &deletionLog, kDevice));
        orchestrator = std::make_unique<ImportOrchestrator>(store, kDevice);
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // Gives the messages of a case without storing them. The file name chooses the parser:
    // chat.json fills jsonResult and chat.txt fills plainResult, and each is used without a check,
    // so a case must have the route that fits its content.
    QList<ChatMessage> parse(const Case& c)
    {
        switch (c.route) {
        case Route::json:
            return orchestrator->parseBytes(c.file, QStringLiteral("chat.json")).jsonResult->messages;
        case Route::text:
            return orchestrator->parseBytes(c.file, QStringLiteral("chat.txt")).plainResult->messages;
        case Route::zip: {
            const QString files = QDir(TestHomeListener::home()).filePath(QStringLiteral("imports"));
            // Archives go to their own importer and not through the orchestrator. The messages of
            // all their conversations are joined into one list.
            const ZipImportResult result = await(DeepSeekZipImporter(files).parseBytes(c.file));
            // An ASSERT would not compile in a function that returns a value, so a failed import
            // is reported here and the caller stops on the empty list.
            EXPECT_FALSE(result.error) << result.error.value_or(QString()).toStdString();
            QList<ChatMessage> messages;
            for (const ZipConversation& conversation : result.conversations)
                messages += conversation.messages;
            return messages;
        }
        }
        // Each of the three routes returns above; this gives the function a value on every path.
        return {};
    }

    // A later run: another hour, and a few milliseconds that reach another import counter.
    void nextRun(int run) { clock->setMs(kFirstRun + qint64(run) * 3'600'007 + run * run * 13); }

    // Counts deleted rows too, so a deletion does not change the number, while a second copy of a
    // message would.
    int rowsOf(const QString& conversationId)
    {
        return int(await(store->readAll(conversationId, true)).size());
    }

    std::shared_ptr<ManualClock> clock;
    // Declared before the store, so it is destroyed after it; the store was given its address.
    KillerFileStore deletionLog;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteMessageStore> store;
    std::unique_ptr<ImportOrchestrator> orchestrator;
};

// Puts id, both times, version vector and device into one line, so a failed comparison shows all
// of them at once. The content is compared separately.
std::string describe(const ChatMessage& m)
{
    return (m.id() + QLatin1Char(' ') + QString::number(m.createdAt().toMSecsSinceEpoch()) + QLatin1Char(' ')
        + QString::number(m.updatedAt().toMSecsSinceEpoch()) + QLatin1Char(' ')
        + m.versionVector().serialize() + QLatin1Char(' ') + m.deviceId())
        .toStdString();
}

} // namespace

TEST_F(ReimportTest, TheSameFileGivesTheSameMessagesAtEveryRun)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The case before left the clock at its last run.
        clock->setMs(kFirstRun);
        const QList<ChatMessage> first = parse(c);
        ASSERT_FALSE(first.isEmpty());
        // An equal turn that appears twice without an id must still give two ids, or the two
        // messages would be stored as one row.
        QSet<QString> ids;
        for (const ChatMessage& m : first)
            ids.insert(m.id());
        EXPECT_EQ(ids.size(), first.size()) << "each message keeps an id of its own";
        for (int run = 1; run <= 3; ++run) {
            // The time is counted from the first run, not from the last one: run 1 is 3,600,020 ms
            // later and run 2 is 7,200,066 ms later. The uneven milliseconds would expose a value
            // taken from the clock.
            nextRun(run);
            const QList<ChatMessage> again = parse(c);
            // Stops on a different length, since the loop reads both lists with one index.
            ASSERT_EQ(again.size(), first.size());
            for (qsizetype i = 0; i < first.size(); ++i) {
                EXPECT_EQ(describe(again[i]), describe(first[i]));
                EXPECT_EQ(again[i].content(), first[i].content());
            }
        }
    }
}

TEST_F(ReimportTest, AMessageDeletedBetweenImportsStaysDeletedWithoutAConflict)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        clock->setMs(kFirstRun);
        const QList<ChatMessage> first = parse(c);
        ASSERT_FALSE(first.isEmpty());
        const QString conversationId = first.first().conversationId();
        const ImportOutcome stored = await(orchestrator->commitMessages(first));
        EXPECT_EQ(stored.conflicts, 0);
        const int rows = rowsOf(conversationId);
        // Each message of the file must have become a row of its own before one of them is
        // deleted.
        ASSERT_EQ(rows, first.size());

        // The user deletes one of the imported messages.
        const ChatMessage gone = await(store->readAll(conversationId)).last();
        // The deletion keeps the row and marks it, which is why rowsOf() still gives the same
        // number below.
        ASSERT_TRUE(await(store->deleteSingle(conversationId, gone.id(), kDevice)));

        for (int run = 1; run <= 8; ++run) {
            SCOPED_TRACE(run);
            nextRun(run);
            // The file is parsed again at the new time and not reused from the first run, so both
            // the parser and the merge are tested.
            const ImportOutcome again = await(orchestrator->commitMessages(parse(c)));
            EXPECT_EQ(again.conflicts, 0);
            // The file meets its own rows, so nothing may be rewritten, and the deleted row may
            // not come back either.
            EXPECT_EQ(again.changed, 0);
            EXPECT_EQ(rowsOf(conversationId), rows);
        }
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());
        // Read without the flag for deleted rows, so exactly one message is missing.
        const QList<ChatMessage> live = await(store->readAll(conversationId));
        EXPECT_EQ(live.size(), rows - 1);
        for (const ChatMessage& m : live)
            EXPECT_NE(m.id(), gone.id());
    }
}

// Rows that an import of an earlier version stored dated and versioned by the clock of its run
// (any import counter): importing the file now leaves each as the user left it and files no
// conflict. A blank row still takes the file's text.
TEST_F(ReimportTest, RowsOfEarlierRunsMeetTheFileWithoutAConflict)
{
    // One stored state of message m1 before the import and the content it must have afterwards.
    struct Row {
        const char* name;
        QString content;
        // The device that deleted the row; empty for a live one.
        QString deletedBy;
        QString expectedContent;
    };
    const QString other = QStringLiteral("dev-other");
    // A blank row takes the text of the file if it is live. Once it is deleted, here or on another
    // device, it stays blank.
    const QList<Row> rows {
        { "deleted here", QStringLiteral("你好"), kDevice, QStringLiteral("你好") },
        { "deleted on another device", QStringLiteral("你好"), other, QStringLiteral("你好") },
        { "left blank and deleted here", QStringLiteral(" "), kDevice, QStringLiteral(" ") },
        { "left blank and deleted on another device", QStringLiteral(" "), other, QStringLiteral(" ") },
        { "live", QStringLiteral("你好"), QString(), QStringLiteral("你好") },
        { "left blank", QStringLiteral(" "), QString(), QStringLiteral("你好") },
    };
    const QByteArray file = R"({"id":"c-old","messages":[{"id":"m1","role":"user","content":"你好"}]})";
    // Six rows with four counters make 24 runs. The counters lie at different distances from the
    // one the file gives now, and the outcome must not depend on that.
    for (int counter : { 1, 2, 500, 1000 }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " / counter " + std::to_string(counter));
            // Every run stores the same id m1, so the rows and conflicts of the run before have to
            // go first.
            await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
            await(db->execute(QStringLiteral("DELETE FROM conflict_records")));
            ChatMessage::Fields f;
            f.id = QStringLiteral("m1");
            f.conversationId = QStringLiteral("c-old");
            f.role = MessageRole::user;
            f.content = row.content;
            // A day before the first run, so a time taken over from the new import would be
            // noticed below.
            f.createdAt = QDateTime::fromMSecsSinceEpoch(kFirstRun - 86'400'000, Qt::UTC);
            f.updatedAt = f.createdAt;
            f.deviceId = QStringLiteral("imported");
            Json vector = Json::object();
            vector["imported"] = counter;
            f.versionVector = VectorClock::fromJson(vector);
            ChatMessage stored(std::move(f));
            // touch() returns a changed copy instead of changing the message, so the result is
            // assigned back. Its second argument marks the copy as deleted, in the name of the
            // given device.
            if (!row.deletedBy.isEmpty())
                stored = stored.touch(row.deletedBy, true);
            await(store->insertOrMerge(stored));

            const ImportOutcome outcome = await(orchestrator->commitMessages(
                orchestrator->parseBytes(file, QStringLiteral("chat.json")).jsonResult->messages));
            EXPECT_EQ(outcome.conflicts, 0);
            EXPECT_TRUE(await(store->readConflicts()).isEmpty());
            const QList<ChatMessage> after = await(store->readAll(QStringLiteral("c-old"), true));
            ASSERT_EQ(after.size(), 1);
            EXPECT_EQ(after[0].content(), row.expectedContent);
            // The import may neither bring a deleted row back nor delete a live one.
            EXPECT_EQ(after[0].deleted(), !row.deletedBy.isEmpty());
            // Even the live blank row that takes the new text keeps the creation time it was
            // stored with.
            EXPECT_EQ(after[0].createdAt(), stored.createdAt());
        }
    }
}

// The ZIP wizard writes a session's rows itself: two runs at different times, each into a
// database of its own, store the same rows.
TEST_F(ReimportTest, TheZipWizardStoresTheSameRowsAtEveryRun)
{
    // Two equal turns without id or time stand around a message whose time cannot be read, so each
    // row lacks something that could be filled in from the clock.
    const QByteArray zip = zipOf("chat_sessions/s-w.json",
        R"({"id":"s-w","title":"向导","messages":[
            {"role":"user","fragments":[{"type":"REQUEST","content":"嗯"}]},
            {"id":"a","role":"assistant","time":"不是时间","fragments":[{"type":"RESPONSE","content":"好"}]},
            {"role":"user","fragments":[{"type":"REQUEST","content":"嗯"}]}]})");
    // Opened once and used for both runs, so the runs differ in the clock and the target database
    // alone.
    const DeepSeekZipImport archive = await(DeepSeekZipImport::open(zip));
    ASSERT_EQ(archive.sessions().size(), 1);
    QList<QList<SqlRow>> runs;
    for (int run = 0; run < 2; ++run) {
        // Run 0 leaves the clock at kFirstRun and run 1 moves it on by 3,600,020 ms.
        nextRun(run);
        // wizard-0.db and wizard-1.db: the second import must not meet the rows of the first, or
        // equal rows would prove nothing.
        const auto target = await(
            Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("wizard-%1.db").arg(run))));
        ASSERT_TRUE(await(archive.importSession(target, archive.sessions().first(), QString())).imported);
        runs.append(await(target->rawQuery(QStringLiteral(
            "SELECT id, created_at, updated_at, device_id, version_vector FROM chat_messages ORDER BY id"))));
    }
    // The repeated turn is stored twice. Without this check, two empty results would also count as
    // equal.
    ASSERT_EQ(runs[0].size(), 3);
    EXPECT_EQ(runs[1], runs[0]);
}
