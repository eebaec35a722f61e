/*
 * Takes import input from raw bytes to stored rows, against a SQLite database in the test home
 * directory. The parse calls of the orchestrator turn bytes, text or a file into a ParseResult,
 * its message list goes to commitMessages, and the tests read the rows back through the store.
 * Several tests first seed rows with insertOrMerge, because what a commit reports depends on the
 * version vectors it meets. The clock stands still at kNow, so a stamp set during a commit can be
 * compared exactly.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/sqlite_message_store.h"
#include "export/conversation_exporter.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_orchestrator.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace {

const qint64 kNow = 1767225600000; // 2026-01-01T00:00:00Z
// The store and the orchestrator are both opened with this id, so a vector ticked with kDevice in
// a test looks like an edit made on this device.
const QString kDevice = QStringLiteral("dev-local");

class ImportOrchestratorTest : public ::testing::Test {
protected:
    // The clock comes first, so that whatever asks for the time while the database and the store
    // open already gets kNow. The store needs the open database, and the orchestrator needs the
    // store.
    void SetUp() override
    {
        Clock::setInstance(std::make_shared<ManualClock>(kNow));
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("import.db"))));
        store = await(SqliteMessageStore::open(db, &deletionLog, kDevice));
        orchestrator = std::make_unique<ImportOrchestrator>(store, kDevice);
    }
    // The clock is set through a static call and not held by the fixture, so without this the
    // fixed time would carry over into tests that run later in the same process.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Gives the message of the ImportFormatError that parsing raises. Input that parses gives "(no
    // error)", which makes a comparison with the expected message fail readably. An exception of
    // another type is not caught here and fails the test.
    QString parseError(const QByteArray& bytes, const QString& name) const
    {
        try {
            orchestrator->parseBytes(bytes, name);
        } catch (const ImportFormatError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }

    QList<ChatMessage> storedMessages(const QString& conversationId)
    {
        return await(store->readAll(conversationId, true));
    }

    // Counts over the whole table and past the store, so a row that landed in an unexpected
    // conversation is noticed too.
    int rowCount()
    {
        return await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages")))
            .first()
            .value(QStringLiteral("n"))
            .toInt();
    }

    // Creates or overwrites a file in the test home and returns its full path. The QFile closes as
    // it goes out of scope, so the bytes are written out before a caller hands the path to
    // parseFile.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // After kNumberedA and kNumberedB were imported: A keeps the file's ids, B's messages
    // have ids of their own, and nothing conflicts.
    void expectEachKeepsItsOwn()
    {
        const QList<ChatMessage> inA = storedMessages("A");
        const QList<ChatMessage> inB = storedMessages("B");
        // A fatal failure leaves just this helper, not the test that called it. Both callers make
        // it their last step, so nothing runs on after it.
        ASSERT_EQ(inA.size(), 2);
        ASSERT_EQ(inB.size(), 2);
        EXPECT_EQ(inA[0].id(), "1");
        EXPECT_EQ(inA[0].content(), "a1");
        // The "1" of B met the "1" that A already held, so it is stored under the hash of
        // conversation id, bar and original id. The hash depends on nothing else, which is why a
        // later import of B finds the same row.
        EXPECT_EQ(inB[0].id(), importStableHash(QStringLiteral("B|1")));
        EXPECT_EQ(inB[0].content(), "b1");
        EXPECT_EQ(inB[1].content(), "b2");
        // Two messages for each conversation, although the callers commit both more than once. A
        // larger number would mean that a repeated import got new ids.
        EXPECT_EQ(rowCount(), 4);
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());
    }

    std::shared_ptr<Database> db;
    // The store is opened with a pointer to this member. Members are destroyed in reverse order,
    // so declared here it outlives the fixture's handles on the store and the orchestrator.
    KillerFileStore deletionLog;
    std::shared_ptr<SqliteMessageStore> store;
    std::unique_ptr<ImportOrchestrator> orchestrator;
};

// Two conversations whose exports number their messages alike.
const QByteArray kNumberedA
    = R"({"id":"A","messages":[{"id":1,"role":"user","content":"a1","time":1},{"id":2,"content":"a2","time":2}]})";
// The ids are JSON numbers here, while the stored ids are compared as text such as "1". The second
// message of each file has no role and still has to arrive.
const QByteArray kNumberedB
    = R"({"id":"B","messages":[{"id":1,"role":"user","content":"b1","time":1},{"id":2,"content":"b2","time":2}]})";

// The base file for most tests below: one conversation with two messages that have text ids of
// their own and lie five seconds apart.
const QByteArray kChat = R"({"id":"c1","messages":[
    {"id":"m1","role":"user","content":"你好","inserted_at":"2024-05-01T10:30:00Z"},
    {"id":"m2","role":"assistant","content":"在","inserted_at":"2024-05-01T10:30:05Z"}]})";

} // namespace

TEST_F(ImportOrchestratorTest, RoutesByNameAndFirstCharacter)
{
    struct Case {
        QString name;
        QByteArray text;
        // Both json and team fill jsonResult, and its isGroup flag tells them apart. The plain
        // route fills plainResult and rawText instead.
        enum { json, team, plain } route;
    };
    const QByteArray plain = "user: hi\n\nassistant: yo";
    const QByteArray teamChat
        = R"({"id":"g","is_group":true,"member_ids":["a"],"messages":[{"content":"x"}]})";
    // A .json or .teamjson name decides by itself, in upper or lower case. Under the other names
    // the first character decides: the .txt row with JSON has to get past two spaces and a line
    // break, the .md row past a byte order mark to an array bracket. Text that opens with neither
    // brace nor bracket is read as plain, with or without an extension.
    const Case cases[] = {
        { "chat.json", kChat, Case::json },
        { "CHAT.JSON", kChat, Case::json },
        { "chat.teamjson", teamChat, Case::team },
        { "chat.teamJson", teamChat, Case::team },
        { "chat.TEAMJSON", teamChat, Case::team },
        { "notes.txt", "  \n" + kChat, Case::json },
        { "notes.md", "\xEF\xBB\xBF[" + kChat + "]", Case::json },
        { "notes.txt", plain, Case::plain },
        { "no extension", plain, Case::plain },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ParseResult result = orchestrator->parseBytes(c.text, c.name);
        EXPECT_EQ(result.jsonResult.has_value(), c.route != Case::plain);
        EXPECT_EQ(result.plainResult.has_value(), c.route == Case::plain);
        EXPECT_EQ(result.rawText.has_value(), c.route == Case::plain);
        if (c.route == Case::team) {
            EXPECT_TRUE(result.jsonResult->isGroup);
        }
        if (c.route == Case::json) {
            EXPECT_FALSE(result.jsonResult->isGroup);
        }
        if (c.route == Case::plain) {
            // The raw text is the whole input as decoded, with the speaker marks and the blank
            // line still in it.
            EXPECT_EQ(*result.rawText, QString::fromUtf8(c.text));
            EXPECT_EQ(result.plainResult->messages.size(), 2);
            // A plain log names no conversation, so the importer makes up an id, a random UUID.
            EXPECT_EQ(QUuid::fromString(result.plainResult->conversationId).version(), QUuid::Random);
        }
        // The text path routes the same way.
        const ParseResult viaText = orchestrator->parseText(QString::fromUtf8(c.text), c.name);
        // Compares just JSON against plain here; the group flag is checked on the bytes path
        // above.
        EXPECT_EQ(viaText.jsonResult.has_value(), c.route != Case::plain);
    }

    // A text log that opens with a bracket goes to the JSON importer and fails there.
    EXPECT_TRUE(parseError("[10:30] 我：你好", "log.txt").startsWith(QStringLiteral("不是合法的 JSON（")));
    // With no first character to look at, the name alone picks the importer, and with it the
    // wording of the error.
    EXPECT_EQ(parseError("", "empty.txt"), "TXT import contains no content");
    EXPECT_EQ(parseError("", "empty.json"),
        QStringLiteral("文件是空的，没有读到任何内容。请确认选择的是导出的 JSON 文件。"));
    // Every plain-text import is a new conversation.
    EXPECT_NE(orchestrator->parseBytes("user: a", "a.txt").plainResult->conversationId,
        orchestrator->parseBytes("user: a", "a.txt").plainResult->conversationId);
}

TEST_F(ImportOrchestratorTest, MalformedUtf8ReadsAsReplacementCharacters)
{
    // The broken bytes stand in an ordinary literal between two raw ones, since a raw literal
    // would keep \xFF as four characters. The split also ends the escape after \xC3, so that the b
    // that follows is a letter of the content and not a further hex digit.
    const ParseResult json = orchestrator->parseBytes(R"({"messages":[{"role":"user","content":"a)"
                                                      "\xFF\xC3"
                                                      R"(b"}]})",
        "bad.json");
    // 0xFF can't occur in UTF-8, and 0xC3 opens a two-byte sequence that the b does not continue.
    // Each becomes one U+FFFD, and the JSON around them still parses.
    EXPECT_EQ(json.jsonResult->messages.first().content(), QStringLiteral("a\uFFFD\uFFFDb"));
    // E4 BD are the first two bytes of a three-byte character, cut off by the y.
    const ParseResult plain = orchestrator->parseBytes("user: x\xE4\xBD"
                                                       "y",
        "bad.txt");
    // Qt replaces each byte of the broken sequence.
    EXPECT_EQ(plain.plainResult->messages.first().content(), QStringLiteral("x\uFFFD\uFFFDy"));
}

TEST_F(ImportOrchestratorTest, ParseFileReadsStrictUtf8AndRefusesHugeFiles)
{
    const ParseResult parsed = await(orchestrator->parseFile(writeFile("chat.JSON", kChat)));
    ASSERT_TRUE(parsed.jsonResult);
    EXPECT_EQ(parsed.jsonResult->messages.size(), 2);

    // A bad byte like those that parseBytes replaces is refused when it comes from a file.
    EXPECT_THROW(await(orchestrator->parseFile(writeFile("bad.txt", "user: \xFF"))), ImportFormatError);
    EXPECT_THROW(await(orchestrator->parseFile(QDir(TestHomeListener::home()).filePath("missing.json"))),
        std::runtime_error);

    // A sparse file: nothing of it is read.
    const QString huge = writeFile("huge.json", {});
    // 200 * 1024 * 1024 bytes is what the message below prints as 200.0 MB, well over the limit of
    // 128 MB. Resizing sets the length without writing that much data.
    ASSERT_TRUE(QFile::resize(huge, 200LL * 1024 * 1024));
    try {
        await(orchestrator->parseFile(huge));
        // Reached when parseFile accepts the file. The try block takes the place of EXPECT_THROW
        // because the message is compared as well.
        ADD_FAILURE() << "no error";
    } catch (const ImportFormatError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral(
                "文件太大（200.0 MB），超过了 128 MB 的导入上限。请确认选择的是一个会话的导出文件。"));
    }
}

TEST_F(ImportOrchestratorTest, CommitsOnlyMessagesWithTextAndReimportAddsNothing)
{
    QList<ChatMessage> messages = orchestrator->parseBytes(kChat, "chat.json").jsonResult->messages;
    // A copy of the first message with an id of its own, whitespace for text and one attachment.
    // It shows that an attachment alone does not get a message imported.
    ChatMessage::Fields blank = messages.first().fields();
    blank.id = QStringLiteral("blank");
    blank.content = QStringLiteral(" \n");
    blank.attachments = { MessageAttachment(QStringLiteral("file"), QStringLiteral("f.png")) };
    messages.append(ChatMessage(blank));

    const ImportOutcome first = await(orchestrator->commitMessages(messages));
    // Three messages went in. The blank one is left out of the count as well as out of the table.
    EXPECT_EQ(first.imported, 2);
    EXPECT_EQ(first.changed, 2);
    EXPECT_EQ(first.conflicts, 0);
    const QList<ChatMessage> stored = storedMessages("c1");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].id(), "m1");
    EXPECT_EQ(stored[0].content(), QStringLiteral("你好"));

    // The same file again: same ids and vectors, so nothing changes, and the count is the same.
    const ImportOutcome again = await(
        orchestrator->commitMessages(orchestrator->parseBytes(kChat, "chat.json").jsonResult->messages));
    EXPECT_EQ(again.imported, 2);
    EXPECT_EQ(again.changed, 0) << "the toast says the import added nothing";
    EXPECT_EQ(again.conflicts, 0);
    EXPECT_EQ(rowCount(), 2);
    const QList<ChatMessage> after = storedMessages("c1");
    ASSERT_EQ(after.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        // Compares the serialized messages, so a second import that altered another field toJson
        // writes would show up, not just a new text.
        EXPECT_EQ(after[i].toJson(), stored[i].toJson());
    }
}

TEST_F(ImportOrchestratorTest, TextReplacesABlankRowLeftByAnEarlierImport)
{
    const ChatMessage withText = orchestrator->parseBytes(kChat, "chat.json").jsonResult->messages.first();
    // Seeds the blank row through the store, because commitMessages would drop a message without
    // text. The row keeps the id and the version vector of the file's message, so the two differ
    // in content alone.
    await(store->insertOrMerge(withText.copyWith({ .content = QString() })));
    const ImportOutcome outcome = await(orchestrator->commitMessages({ withText }));
    EXPECT_EQ(outcome.imported, 1);
    // The vectors are equal, which for two messages of the same text means nothing to do. Here the
    // stored side is blank, so the text is taken and counted as a change.
    EXPECT_EQ(outcome.changed, 1);
    const ChatMessage stored = storedMessages("c1").first();
    EXPECT_EQ(stored.content(), QStringLiteral("你好"));
    // The filled row is stamped as an edit of this device: its device id, a first count in the
    // vector, and the time of the fixed clock.
    EXPECT_EQ(stored.deviceId(), kDevice);
    EXPECT_EQ(stored.versionVector().counter(kDevice), 1);
    EXPECT_EQ(stored.updatedAt().toMSecsSinceEpoch(), kNow);
}

TEST_F(ImportOrchestratorTest, CountsTheConflictsOfTheMerge)
{
    const ChatMessage imported = orchestrator->parseBytes(kChat, "chat.json").jsonResult->messages.first();
    // Edited here after an earlier import of another version.
    await(store->insertOrMerge(imported.copyWith({
        .content = QStringLiteral("本机改过"),
        .versionVector = VectorClock().tick(kDevice),
    })));
    // The row's vector has a count for this device that the file lacks, and the file's has an
    // entry that the row lacks. Neither includes the other and the texts differ, so the merge
    // can't choose a side.
    const ImportOutcome outcome = await(orchestrator->commitMessages({ imported }));
    EXPECT_EQ(outcome.imported, 1);
    EXPECT_EQ(outcome.changed, 0) << "a conflict waits for the user; the row is as it was";
    EXPECT_EQ(outcome.conflicts, 1);
    EXPECT_EQ(await(store->readConflicts()).size(), 1);
}

// Our own export read back: the stored messages carry this device's counters, the file's
// copies the import entry, so the merge joins the counters of the same text. Nothing the user
// sees changed, and only a message whose text the file changes counts.
TEST_F(ImportOrchestratorTest, CountsOnlyWhatTheImportAddedOrChanged)
{
    const QList<ChatMessage> parsed = orchestrator->parseBytes(kChat, "chat.json").jsonResult->messages;
    ASSERT_EQ(parsed.size(), 2);
    // The vector is replaced, not extended, so the row and the file's copy each have an entry that
    // the other lacks. With equal text that must not become a conflict.
    for (const ChatMessage& message : parsed)
        await(store->insertOrMerge(message.copyWith({ .versionVector = VectorClock().tick(kDevice) })));
    struct Case {
        const char* name;
        // Builds the list to commit from the messages as parsed, taken by value so that one case
        // can't alter the input of the next.
        std::function<QList<ChatMessage>(QList<ChatMessage>)> file;
        int changed;
    };
    const Case cases[] = {
        { "the export as it stands", [](QList<ChatMessage> m) { return m; }, 0 },
        { "one text edited after the export",
            [](QList<ChatMessage> m) {
                // The edit was made on top of the stored row, so its vector has to cover that
                // row's count for this device. Without tick(kDevice) the two vectors would be
                // concurrent, and the new text would be a conflict instead of one change.
                m[1] = m[1].copyWith({ .content = QStringLiteral("改过的回答"),
                    .versionVector = m[1].versionVector().tick(QStringLiteral("elsewhere")).tick(kDevice) });
                return m;
            },
            1 },
        { "one message more",
            [](QList<ChatMessage> m) {
                // Takes over the conversation, time and vector of the first message. The new id is
                // what makes it a row of its own.
                m.append(
                    m[0].copyWith({ .id = QStringLiteral("m-new"), .content = QStringLiteral("新的一条") }));
                return m;
            },
            1 },
    };
    // The cases share one database and build on each other. The last one brings the unedited
    // second message again, after the case before it stored the edited text. That older copy must
    // not count or win, which leaves the added message as the one change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportOutcome outcome = await(orchestrator->commitMessages(c.file(parsed)));
        EXPECT_EQ(outcome.changed, c.changed);
        EXPECT_EQ(outcome.conflicts, 0);
    }
}

TEST_F(ImportOrchestratorTest, IdsNumberedPerConversationDoNotMeetAcrossConversations)
{
    await(orchestrator->commitMessages(orchestrator->parseBytes(kNumberedA, "a.json").jsonResult->messages));
    await(orchestrator->commitMessages(orchestrator->parseBytes(kNumberedB, "b.json").jsonResult->messages));
    // The second round runs in the other order, B before A. By now both sets of rows exist, so
    // each file has to find its own again.
    await(orchestrator->commitMessages(orchestrator->parseBytes(kNumberedB, "b.json").jsonResult->messages));
    await(orchestrator->commitMessages(orchestrator->parseBytes(kNumberedA, "a.json").jsonResult->messages));
    expectEachKeepsItsOwn();
}

TEST_F(ImportOrchestratorTest, IdsNumberedPerConversationDoNotMeetWithinOneCommit)
{
    // Two conversations of one file, committed together: their "1" and "2" are different messages.
    QList<ChatMessage> both = orchestrator->parseBytes(kNumberedA, "a.json").jsonResult->messages;
    both.append(orchestrator->parseBytes(kNumberedB, "b.json").jsonResult->messages);
    // Neither conversation is in the database yet, so the clash of the ids has to be noticed among
    // the messages of this one list.
    EXPECT_EQ(await(orchestrator->commitMessages(both)).imported, 4);
    ASSERT_EQ(storedMessages("B").size(), 2);
    EXPECT_EQ(storedMessages("B")[0].content(), "b1");
    // Committed again, together or one by one, they land where they did.
    await(orchestrator->commitMessages(both));
    await(orchestrator->commitMessages(orchestrator->parseBytes(kNumberedB, "b.json").jsonResult->messages));
    expectEachKeepsItsOwn();
}

// Our own export read back on the device that wrote it: the messages say the same, attachments
// included, so the merge finds nothing to settle.
TEST_F(ImportOrchestratorTest, OurOwnExportReimportedHereRaisesNoConflict)
{
    const Conversation conversation = Conversation::create(QStringLiteral("own"), QStringLiteral("带附件"));
    ChatMessage::CreateOptions options;
    // One attachment is given all five arguments and the other just a type and a path, so a full
    // and a sparse one both make the trip through the file.
    options.attachments
        = { MessageAttachment(QStringLiteral("image"), QStringLiteral("file-abc"), QStringLiteral("图.png"),
                QStringLiteral("image/png"), QStringLiteral("/home/u/图.png")),
              MessageAttachment(QStringLiteral("file"), QStringLiteral("/home/u/表.xlsx")) };
    const ChatMessage sent = ChatMessage::create(
        QStringLiteral("看看这两个"), conversation.id(), kDevice, MessageRole::user, options);
    const ChatMessage plain
        = ChatMessage::create(QStringLiteral("好的"), conversation.id(), kDevice, MessageRole::assistant);
    // Stored before the import, so that the messages read from the export meet rows with their own
    // ids.
    await(store->insertOrMerge(sent));
    await(store->insertOrMerge(plain));

    const QString exported = ConversationExporter::render(conversation, ExportFormat::json, { sent, plain });
    const ImportOutcome outcome = await(orchestrator->commitMessages(
        orchestrator->parseBytes(exported.toUtf8(), "export.json").jsonResult->messages));
    // Counts the messages taken from the file, whether or not they changed a row.
    EXPECT_EQ(outcome.imported, 2);
    EXPECT_EQ(outcome.conflicts, 0);
    EXPECT_TRUE(await(store->readConflicts()).isEmpty());
    const QList<ChatMessage> stored = storedMessages("own");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].attachments().size(), 2);
}
