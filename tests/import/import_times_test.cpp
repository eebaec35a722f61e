/*
 * Sends a question and its answer, both dated far in the future, through six ways into the
 * database and checks the stamps that arrive. The import helper picks the parser for a case. The
 * wizard route writes to the database itself, while the other routes end in commitMessages. The
 * cases run one after another in the same database, each in its own conversation, and after each
 * import a new question is added and taken back.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "import/deepseek_zip_import.h"
#include "import/deepseek_zip_importer.h"
#include "import/import_orchestrator.h"
#include "import/spec_based_importer.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <gtest/gtest.h>

// The dates an import reads are times from elsewhere: a vendor's export dated 2099, or as late as
// an import reads a time (year 275760), is held as any stamp from elsewhere is, none past this
// device's now plus the allowed skew, on every importer's way into the database. The messages keep
// the order of their times, and a question asked afterwards is dated now and comes after them.
namespace import_times_test {

namespace {

const qint64 kNow = 1767225600000; // 2026-01-01T00:00:00Z
// The latest stamp a stored row may have, the bound itself included.
const qint64 kBound = kNow + KillerFile::kClockSkewMs;
const QString kDevice = QStringLiteral("dev-local");

// Names the way in, not the file format: zip and wizard get the same kind of archive but reach the
// database through different classes.
enum class Route { json, text, markers, zip, wizard };

struct Case {
    const char* name;
    Route route;
    QByteArray file;
};

// Builds an archive with a single session, whose id stands both in the entry name and in the JSON.
// The id parameter keeps the two ZIP cases in separate conversations, although their messages are
// numbered 1 and 2 alike. The answer is five seconds after the question, which gives the two an
// order to keep.
QByteArray sessionZip(const char* id)
{
    return buildZip({ { QStringLiteral("chat_sessions/%1.json").arg(QLatin1String(id)),
        QByteArray(R"({"id":")") + id
            + R"(","title":"远方","inserted_at":"2099-06-01T00:00:00Z","updated_at":"2099-06-01T00:00:10Z",
                "messages":[
                {"id":"1","role":"USER","inserted_at":"2099-06-01T00:00:00Z","fragments":[{"type":"REQUEST","content":"问"}]},
                {"id":"2","role":"ASSISTANT","inserted_at":"2099-06-01T00:00:05Z","fragments":[{"type":"RESPONSE","content":"答"}]}]})" } });
}

const QList<Case>& cases()
{
    // The second case puts its messages at 8639999999999000 and 8640000000000000, one second apart
    // and ending on the last value an import accepts. In each case both times lie beyond kBound,
    // so holding them back must not lose their order. The log with speaker marks names no
    // conversation, so its id is supplied in import.
    static const QList<Case> all {
        { "a vendor's JSON export dated 2099", Route::json,
            R"({"id":"c-web","messages":[{"id":"1","role":"user","content":"问","inserted_at":"2099-06-01T00:00:00Z"},
                {"id":"2","role":"assistant","content":"答","inserted_at":"2099-06-01T00:00:05Z"}]})" },
        { "our own JSON export dated as late as an import reads", Route::json,
            R"({"conversation_id":"c-own","messages":[
                {"id":"a","role":"user","content":"问","created_at":8639999999999000},
                {"id":"b","role":"assistant","content":"答","created_at":8640000000000000}]})" },
        { "a text log in the bracketed layout", Route::text,
            "导出的记录\n[会话ID] c-txt\n[消息]\nid: t1\nrole: user\ntime: "
            "2099-06-01T00:00:00Z\ncontent:\n~~~~\n问\n~~~~\n"
            "[消息]\nid: t2\nrole: assistant\ntime: 2099-06-01T00:00:05Z\ncontent:\n~~~~\n答\n~~~~\n" },
        { "a text log with speaker marks and stamps", Route::markers,
            "User: [2099-06-01 00:00] 问\nAssistant: [2099-06-01 00:00:05] 答\n" },
        { "a vendor's data ZIP opened at start-up", Route::zip, sessionZip("s-launch") },
        { "a vendor's data ZIP through the import wizard", Route::wizard, sessionZip("s-wizard") },
    };
    return all;
}

class ImportTimesTest : public ::testing::Test {
protected:
    // The clock is fixed before anything opens, since kBound is reckoned from kNow and the stamps
    // are held against the clock's time.
    void SetUp() override
    {
        Clock::setInstance(std::make_shared<ManualClock>(kNow));
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("times.db"))));
        // Every table the app opens, as it opens them.
        conversations = await(SqliteConversationStore::open(db, &deletionLog));
        store = await(SqliteMessageStore::open(db, &deletionLog, kDevice));
        orchestrator = std::make_unique<ImportOrchestrator>(store, kDevice);
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // Imports the file as the app does on this route; the conversation it went into.
    QString import(const Case& c)
    {
        QList<ChatMessage> messages;
        switch (c.route) {
        case Route::json:
            messages = orchestrator->parseBytes(c.file, QStringLiteral("chat.json")).jsonResult->messages;
            break;
        case Route::text:
            // The .txt name and a first character that is no bracket lead to the plain-text
            // importer. The conversation id comes from the log's own header.
            messages = orchestrator->parseBytes(c.file, QStringLiteral("chat.txt")).plainResult->messages;
            break;
        case Route::markers:
            // Calls the parser directly and gives it the conversation id, because the log has
            // none.
            messages = SpecBasedImporter()
                           .parse(QString::fromUtf8(c.file), QStringLiteral("c-marks"), {})
                           .messages;
            break;
        case Route::zip: {
            const QString files = QDir(TestHomeListener::home()).filePath(QStringLiteral("imports"));
            const ZipImportResult result = await(DeepSeekZipImporter(files).parseBytes(c.file));
            EXPECT_FALSE(result.error);
            // Gathers the messages of the archive's conversations into one list, so they are
            // committed together below.
            for (const ZipConversation& conversation : result.conversations)
                messages += conversation.messages;
            break;
        }
        case Route::wizard: {
            const DeepSeekZipImport opened = await(DeepSeekZipImport::open(c.file));
            // Relies on the archive having a session; sessionZip puts in exactly one.
            const DeepSeekZipSession session = opened.sessions().first();
            EXPECT_TRUE(await(opened.importSession(db, session, QString())).imported);
            // Returns early because importSession has already stored the messages, and committing
            // them below would import them twice.
            return session.conversationId;
        }
        }
        EXPECT_FALSE(messages.isEmpty());
        await(orchestrator->commitMessages(messages));
        // A case holds one conversation, so the id of its first message stands for the whole file.
        return messages.first().conversationId();
    }

    // Both stores are opened with a pointer to this member, so it is declared before them and
    // destroyed after them.
    KillerFileStore deletionLog;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteMessageStore> store;
    std::unique_ptr<ImportOrchestrator> orchestrator;
};

} // namespace

TEST_F(ImportTimesTest, EveryImporterHoldsTheDatesItReadsAndAQuestionAfterwardsIsDatedNow)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString conversation = import(c);

        // Collected in the order in which readAll returns the rows, so the comparison below checks
        // the sequence and also that nothing else got into the conversation.
        QStringList contents;
        for (const ChatMessage& m : await(store->readAll(conversation))) {
            contents << m.content();
            EXPECT_LE(m.createdAt().toMSecsSinceEpoch(), kBound);
            EXPECT_LE(m.updatedAt().toMSecsSinceEpoch(), kBound);
        }
        // Both original times are past the bound. If they were simply cut to the same value,
        // nothing in the stamps would keep the question ahead of its answer.
        EXPECT_EQ(contents, (QStringList { QStringLiteral("问"), QStringLiteral("答") }));
        // The conversation the wizard makes carries the archive's times as well.
        for (const SqlRow& row : await(
                 db->rawQuery(QStringLiteral("SELECT created_at, updated_at FROM conversations WHERE id = ?"),
                     { conversation })))
            for (const QVariant& stamp : row)
                EXPECT_LE(stamp.toLongLong(), kBound);

        // Goes in through the store, as a message written on this device and not an imported one.
        // The clock has not moved since the import, so being later in real time does not help it
        // to come last.
        await(store->insertOrMerge(
            ChatMessage::create(QStringLiteral("再问"), conversation, kDevice, MessageRole::user)));
        const QList<ChatMessage> after = await(store->readAll(conversation));
        // The checks below take the last message as the new question, so the number has to be
        // right first. A failure here ends the whole test, with the remaining cases not run.
        ASSERT_EQ(after.size(), 3);
        EXPECT_EQ(after.last().content(), QStringLiteral("再问"));
        // A range and not kNow exactly, because the imported messages may be stamped up to kBound
        // and the question still has to follow them.
        EXPECT_GE(after.last().createdAt().toMSecsSinceEpoch(), kNow);
        EXPECT_LE(after.last().createdAt().toMSecsSinceEpoch(), kBound);
        // Retracts from the new question onwards. A count of 1 shows that no imported message is
        // held to be later than it; an answer still dated ahead would be taken back along with it.
        EXPECT_EQ(await(store->retractFrom(conversation, after.last().id(), kDevice)), 1);
    }
}

} // namespace import_times_test
