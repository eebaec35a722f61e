/*
 * Exercises the import of DeepSeek export archives from ZIP bytes to stored conversations. Most
 * cases build an archive in memory, open it to get a sorted list of sessions, import one of them
 * into the database and read the result back through the stores and the attachment folder. The
 * provider container of the fixture supplies both the database written to and the stores read
 * from. Later cases cover failed and repeated imports, leftover partial files, replay of the
 * deletion log and responsiveness during a large parse.
 */
#include "ai/citation_codec.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "import/deepseek_zip_import.h"
#include "import/import_format_error.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"
#include "sync/killer_replay_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Expected base name of the stored picture whose bytes are "PNGDATA-1". Two sessions carry those
// bytes and must end up at this one file.
const QString kPngSha = QStringLiteral("4629acd4d690d27e3786ea4831e257ed28f6c037ddd0adee9759b9ea765f52c0");

// Builds a session whose three messages cover the awkward inputs: a file absent from the archives,
// a file without a name, a padded, a repeated and a non-web link, and two messages sharing the id
// "a1". The tests count on these details, so a change here shifts their expected numbers.
QByteArray sessionWithFiles(const char* id, const char* title, const char* updated)
{
    return QByteArray(R"({"id":")") + id + R"(","title":")" + title + R"(","updated_at":")" + updated
        + R"(","inserted_at":"2024-05-01T08:00:00+08:00","messages":[
        {"id":"u1","role":"user","inserted_at":"2024-05-01T10:00:00Z","fragments":[
            {"type":"REQUEST","content":"看这张图"},
            {"type":"FILE","files":[{"file_name":"山.png","export_path":"chat_sessions/files/a.PNG","mime_type":"image/png"},
                                    {"file_name":"丢了.pdf","export_path":"chat_sessions/files/gone.pdf"},
                                    {"export_path":"chat_sessions/files/doc.tar.gz"}]}]},
        {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:05Z","fragments":[
            {"type":"SEARCH","results":[{"url":" https://example.com/a ","title":"甲","snippet":"片段"},
                                         {"url":"https://example.com/a","title":"重复"},
                                         {"url":"ftp://example.com/x"},{"url":"https://b.example.org/p"}]},
            {"type":"RESPONSE","content":"是座山。","url":"http://c.example.net/"}]},
        {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:06Z","fragments":[
            {"type":"FILE","files":[{"file_name":"只有文件.pdf","export_path":"chat_sessions/files/none.pdf"}]}]}]})";
}

// googletest makes a new fixture object for each test, so no test inherits another's container.
class DeepSeekZipImportTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> database() { return await(container.readAsync(databaseProvider)); }

    QList<ChatMessage> messagesOf(const QString& conversationId)
    {
        auto store = await(container.readAsync(messageStoreProvider));
        return await(store->readAll(conversationId));
    }

    std::optional<Conversation> conversation(const QString& id)
    {
        auto store = await(container.readAsync(conversationStoreProvider));
        return await(store->get(id));
    }

    static QString attachmentFolder()
    {
        return QDir(TestHomeListener::home()).filePath(QStringLiteral("documents/deepseek_imports"));
    }

    static QStringList storedFiles()
    {
        // Lists just the folder itself, without subfolders. The iterator promises no order, hence
        // the sort, and a folder that does not exist gives an empty list.
        QStringList found;
        QDirIterator it(attachmentFolder(), QDir::Files);
        while (it.hasNext())
            found.append(QFileInfo(it.next()).fileName());
        found.sort();
        return found;
    }

    di::ProviderContainer container;
};

} // namespace

// Pins literal ids, since a session is recognised on a later import by its conversation id. The
// function sees nothing but the source id, so title, times and archive cannot change the result.
// The second pair covers a source id outside ASCII.
TEST(DeepSeekZipSessionId, IsTheUrlNamespaceUuidOfTheSourceId)
{
    EXPECT_EQ(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-1")),
        QStringLiteral("c55db523-76f7-511b-802d-021b58b0ac3b"));
    EXPECT_EQ(DeepSeekZipImport::conversationIdFor(QStringLiteral("会话")),
        QStringLiteral("6d3888c2-e5dd-5f99-ab76-4fe172dbf1eb"));
}

// Mixes the three places a session can appear: an index, a file of its own and a shared
// conversations list. "s-1" is in all three and must come out once, with the index adding its
// title and pin to what the file holds.
TEST_F(DeepSeekZipImportTest, ListsEverySessionOnceNewestFirstAndCountsTheUnreadable)
{
    const QByteArray zip = buildZip({
        { "export/conversations_index.json",
            R"([{"id":"s-1","title":"  索引标题 ","pinned":true},{"id":"conv-1","updated_at":1717200000}])" },
        { "export/chat_sessions/s-1.json", sessionWithFiles("s-1", "文件标题", "2024-05-02T00:00:00Z") },
        { "export/chat_sessions/bad.json", "{oops" },
        { "export/chat_sessions/no-messages.json", R"({"id":"x"})" },
        { "export/chat_sessions/list.json", "[1,2]" },
        { "export/chat_sessions/树.json", R"({"title":"  ","mapping":{"root":{"children":["a"]},
            "a":{"parent":"root","children":[],"message":{"role":"user","content":"嗨"}}}})" },
        { "export/conversations.json", R"([{"id":"s-1","messages":[]},
            {"title":"无 id","messages":[{"role":"user","content":"x"}]},
            5, {"id":"no-list"}, {"id":"c-old","created_at":"2020-01-01T00:00:00Z","messages":[]}])" },
        { "other/CONVERSATIONS.json", R"({"conversations":"nope"})" },
    });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    // bad.json, no-messages.json, list.json, the number 5, "no-list" and the list that is not one.
    EXPECT_EQ(opened.unreadableCount(), 6);
    // The references below index into this list, so a wrong size has to end the test here.
    ASSERT_EQ(opened.sessions().size(), 4);

    const DeepSeekZipSession& newest = opened.sessions()[0];
    // The list entry without an id is listed as "conv-1". The index entry of that id lends it the
    // update time, which puts it ahead of the others.
    EXPECT_EQ(newest.sourceId, QStringLiteral("conv-1"));
    EXPECT_EQ(newest.title, QStringLiteral("无 id"));
    // The index gives seconds, 1717200000, and the session holds the same moment in milliseconds.
    EXPECT_EQ(newest.updatedAt->toMSecsSinceEpoch(), 1717200000000LL);
    // A session from the shared list carries its JSON along in `raw` and has no archive entry of
    // its own, unlike the one from a file below.
    EXPECT_TRUE(newest.raw);
    EXPECT_FALSE(newest.entry);
    EXPECT_EQ(newest.folder, QStringLiteral("export"));
    EXPECT_EQ(newest.messageCount, 1);

    const DeepSeekZipSession& fromFile = opened.sessions()[1];
    EXPECT_EQ(fromFile.sourceId, QStringLiteral("s-1"));
    EXPECT_EQ(fromFile.conversationId, DeepSeekZipImport::conversationIdFor(QStringLiteral("s-1")));
    // The index title wins over the title in the file, and its surrounding spaces are trimmed.
    EXPECT_EQ(fromFile.title, QStringLiteral("索引标题"));
    EXPECT_TRUE(fromFile.pinned);
    // Three messages show that the file was used, since the copy of "s-1" in conversations.json
    // has an empty list.
    EXPECT_EQ(fromFile.messageCount, 3);
    // 08:00 at +08:00 is midnight UTC on 2024-05-01, so the offset has to be honoured.
    EXPECT_EQ(fromFile.insertedAt->toMSecsSinceEpoch(), 1714521600000LL);
    EXPECT_EQ(fromFile.folder, QStringLiteral("export/chat_sessions"));
    ASSERT_TRUE(fromFile.entry);
    EXPECT_EQ(fromFile.entry->name, QStringLiteral("export/chat_sessions/s-1.json"));

    const DeepSeekZipSession& old = opened.sessions()[2];
    EXPECT_EQ(old.sourceId, QStringLiteral("c-old"));
    // An empty message list is a readable session with nothing in it, whereas "no-list", which
    // lacks the field, was counted as unreadable.
    EXPECT_EQ(old.messageCount, 0);

    // Neither times nor a title: last, under the file's name.
    const DeepSeekZipSession& tree = opened.sessions()[3];
    EXPECT_EQ(tree.sourceId, QStringLiteral("树"));
    EXPECT_EQ(tree.title, QStringLiteral("未命名会话"));
    EXPECT_FALSE(tree.updatedAt);
    // The root node has no message and is not counted.
    EXPECT_EQ(tree.messageCount, 1);
}

// The first archive has no session file, and the second has one whose content is a list and not a
// session. Both must give the same message, as neither leaves anything to import.
TEST_F(DeepSeekZipImportTest, OpeningFindsNothingInOtherArchives)
{
    for (const QByteArray& zip :
        { buildZip({ { "readme.txt", "hi" } }), buildZip({ { "chat_sessions/a.json", "[]" } }) }) {
        try {
            await(DeepSeekZipImport::open(zip));
            // Reached only when open() did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "opened";
        } catch (const ImportFormatError& error) {
            EXPECT_EQ(error.message(),
                QStringLiteral("未找到可读取的 DeepSeek 会话。请选择 DeepSeek 导出的数据 ZIP。"));
        }
    }
    EXPECT_THROW(await(DeepSeekZipImport::open("not a zip")), ImportFormatError);
}

// Follows one session through a first import, a repeated import and the import of a second session
// that shares its files.
TEST_F(DeepSeekZipImportTest, ImportsASessionWithItsFilesAndCitationsOnce)
{
    const QByteArray zip = buildZip({
        { "export/chat_sessions/s-1.json", sessionWithFiles("s-1", "第一", "2024-05-02T00:00:00Z") },
        { "export/chat_sessions/s-2.json", sessionWithFiles("s-2", "第二", "2024-05-03T00:00:00Z") },
        { "export/chat_sessions/files/a.PNG", "PNGDATA-1" },
        { "export/chat_sessions/files/doc.tar.gz", "GZ" },
    });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    ASSERT_EQ(opened.sessions().size(), 2);
    // Sessions are sorted newest first, so "s-1", updated a day before "s-2", is at index 1.
    const DeepSeekZipSession first = opened.sessions()[1];
    ASSERT_EQ(first.sourceId, QStringLiteral("s-1"));

    // Taken before the import so that the creation time can be checked against a lower bound.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const DeepSeekZipImport::ImportSessionResult result = await(opened.importSession(database(), first));
    EXPECT_TRUE(result.imported);
    // "丢了.pdf" and "只有文件.pdf".
    EXPECT_EQ(result.missingAttachments, 2);

    const std::optional<Conversation> conversation = this->conversation(first.conversationId);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("第一"));
    // Stored now; the source's update time orders it in the list.
    EXPECT_GE(conversation->createdAt().toMSecsSinceEpoch(), before);
    EXPECT_EQ(conversation->updatedAt().toMSecsSinceEpoch(), 1714608000000LL);
    EXPECT_FALSE(conversation->isGroup());

    const QList<ChatMessage> messages = messagesOf(first.conversationId);
    ASSERT_EQ(messages.size(), 3);
    const ChatMessage& asked = messages[0];
    // Message ids are prefixed with the conversation id, because both sessions have a "u1" and
    // would otherwise collide in the store.
    EXPECT_EQ(asked.id(), first.conversationId + QStringLiteral("/u1"));
    EXPECT_EQ(asked.deviceId(), QStringLiteral("imported"));
    // A file missing from the archive becomes a line below the text, while the two that were found
    // become attachments.
    EXPECT_EQ(asked.content(), QStringLiteral("看这张图\n\n附件未包含在导出包中：丢了.pdf"));
    ASSERT_EQ(asked.attachments().size(), 2);
    const MessageAttachment& image = asked.attachments()[0];
    // The extension is stored in lower case: "a.PNG" becomes ".png".
    const QString imagePath = attachmentFolder() + QLatin1Char('/') + kPngSha + QStringLiteral(".png");
    EXPECT_EQ(image.type(), QStringLiteral("image"));
    EXPECT_EQ(image.location(), imagePath);
    EXPECT_EQ(image.localPath(), imagePath);
    EXPECT_EQ(image.fileName(), QStringLiteral("山.png"));
    EXPECT_EQ(image.mimeType(), QStringLiteral("image/png"));
    const MessageAttachment& archive = asked.attachments()[1];
    // This entry has neither a MIME type nor a file name, so it is a plain file under a
    // placeholder name.
    EXPECT_EQ(archive.type(), QStringLiteral("file"));
    EXPECT_EQ(archive.fileName(), QStringLiteral("附件"));
    EXPECT_TRUE(archive.location().endsWith(QStringLiteral(".gz")));

    const ChatMessage& answer = messages[1];
    EXPECT_EQ(answer.id(), first.conversationId + QStringLiteral("/a1"));
    // Citations are stored inside the message content and have to be decoded before the text can
    // be compared.
    const CitationDecoded decoded = CitationCodec::decode(answer.content());
    EXPECT_EQ(decoded.content, QStringLiteral("是座山。"));
    // Five links go in and three remain. The padded one is trimmed, its repeat and the ftp link
    // are dropped, the untitled one takes its host as title, and the response fragment's own link
    // comes last.
    ASSERT_EQ(decoded.citations.size(), 3);
    EXPECT_EQ(decoded.citations[0].url, QStringLiteral("https://example.com/a"));
    EXPECT_EQ(decoded.citations[0].title, QStringLiteral("甲"));
    EXPECT_EQ(decoded.citations[0].snippet, QStringLiteral("片段"));
    EXPECT_EQ(decoded.citations[1].title, QStringLiteral("b.example.org"));
    EXPECT_EQ(decoded.citations[2].url, QStringLiteral("http://c.example.net/"));

    const ChatMessage& onlyMissing = messages[2];
    // The second message with the id "a1" gets a suffix, so it does not replace the first.
    EXPECT_EQ(onlyMissing.id(), first.conversationId + QStringLiteral("/a1#1"));
    // With no text of its own, the message starts directly with the notice and has no blank lines
    // before it.
    EXPECT_EQ(onlyMissing.content(), QStringLiteral("附件未包含在导出包中：只有文件.pdf"));

    QFile stored(imagePath);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("PNGDATA-1"));
    stored.close();
    // The picture and the archive, with no partial copy left beside them.
    EXPECT_EQ(storedFiles().size(), 2);

    // Again: nothing happens, no file is touched.
    QFile::remove(imagePath);
    const DeepSeekZipImport::ImportSessionResult again = await(opened.importSession(database(), first));
    EXPECT_FALSE(again.imported);
    // Zero although two files are still missing, since a session already stored reports no
    // attachments at all.
    EXPECT_EQ(again.missingAttachments, 0);
    EXPECT_FALSE(QFile::exists(imagePath));
    EXPECT_EQ(messagesOf(first.conversationId).size(), 3);

    // The other session holds the same picture: it is stored once, again.
    const DeepSeekZipImport::ImportSessionResult second
        = await(opened.importSession(database(), opened.sessions()[0]));
    EXPECT_TRUE(second.imported);
    // The picture is written anew and "doc.tar.gz" was still there, so the count is two and not
    // three or four.
    EXPECT_EQ(storedFiles().size(), 2);
    EXPECT_TRUE(QFile::exists(imagePath));
    EXPECT_EQ(messagesOf(opened.sessions()[0].conversationId)[0].attachments()[0].location(), imagePath);
}

// Uses a tree with a branch, a link back from "r1" to "q" and an orphan, to show that all four
// messages arrive once each.
TEST_F(DeepSeekZipImportTest, ImportsAMappingInConversationOrderAndStopsAtACycle)
{
    const QByteArray zip = buildZip({
        { "chat_sessions/tree.json", R"({"id":"tree","title":"分支","mapping":{
            "root":{"children":["q"]},
            "q":{"parent":"root","children":["r1","r2"],"message":{"role":"user","content":"问","inserted_at":1700000000}},
            "r1":{"parent":"q","children":["q"],"message":{"role":"assistant","content":"答一","inserted_at":1700000010}},
            "r2":{"parent":"q","children":[],"message":{"role":"assistant","content":"答二","inserted_at":1700000020}},
            "lost":{"parent":"gone","message":{"role":"user","content":"孤儿","inserted_at":1700000005}}}})" },
    });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    ASSERT_EQ(opened.sessions().size(), 1);
    EXPECT_EQ(opened.sessions()[0].messageCount, 4);
    const DeepSeekZipSession session = opened.sessions()[0];
    ASSERT_TRUE(await(opened.importSession(database(), session)).imported);

    const QList<ChatMessage> messages = messagesOf(session.conversationId);
    QStringList ids;
    // Drops the conversation id before the slash. What remains is the node key, as these messages
    // have no id.
    for (const ChatMessage& message : messages)
        ids.append(message.id().section(QLatin1Char('/'), 1));
    // The store reads by time; the walk gave q, r1, r2, then the orphan.
    EXPECT_EQ(ids, (QStringList { "q", "lost", "r1", "r2" }));
    // A session without times of its own is ordered by the first message's.
    EXPECT_EQ(conversation(session.conversationId)->updatedAt().toMSecsSinceEpoch(), 1700000000000LL);
}

// The picture really holds 2 MiB but is declared as 16 bytes. Opening still succeeds, and the
// mismatch comes to light when the import reads the attachment.
TEST_F(DeepSeekZipImportTest, ARefusedAttachmentFailsTheSessionBeforeAnythingIsWritten)
{
    QByteArray zip = buildZip({
        { "chat_sessions/s-1.json", sessionWithFiles("s-1", "第一", "2024-05-02T00:00:00Z") },
        { "chat_sessions/files/doc.tar.gz", "GZ" },
        { "chat_sessions/files/a.PNG", QByteArray(2 * 1024 * 1024, '\0') },
    });
    forgeDeclaredSize(zip, "chat_sessions/files/a.PNG", 16);
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    EXPECT_THROW(await(opened.importSession(database(), opened.sessions()[0])), ImportFormatError);
    // Neither the conversation nor the valid "doc.tar.gz" may remain, so a failed session leaves
    // no half-imported state behind.
    EXPECT_FALSE(conversation(opened.sessions()[0].conversationId));
    EXPECT_TRUE(storedFiles().isEmpty());
}

TEST_F(DeepSeekZipImportTest, CopiesLeftByAKilledImportAreSweptWhenFilesAreWrittenAgain)
{
    // The folder has to exist first, because opening a file for writing does not create its parent
    // directories.
    QDir().mkpath(attachmentFolder());
    const auto leave = [](const QString& name, qint64 ageSeconds) {
        const QString path = attachmentFolder() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
        // Flushed before the time is set, as a buffered write that reached the disk on close would
        // set the modification time back to now.
        file.flush();
        file.setFileTime(
            QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        file.close();
        return path;
    };
    // Two hours old and one minute old: the age limit for sweeping has to lie between them. The
    // third file is as old as the first but its ending has another shape.
    const QString stale = leave(QStringLiteral("abc.png.part-1a2b3c4d"), 2 * 3600);
    const QString fresh = leave(QStringLiteral("def.png.part-5e6f7a8b"), 60);
    const QString notOurs = leave(QStringLiteral("notes.part-old"), 2 * 3600);

    // The archive includes the picture so that this import does write a file, which is when the
    // sweep is expected.
    const QByteArray zip = buildZip({
        { "export/chat_sessions/s-1.json", sessionWithFiles("s-1", "第一", "2024-05-02T00:00:00Z") },
        { "export/chat_sessions/files/a.PNG", "PNGDATA-1" },
    });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    ASSERT_EQ(opened.sessions().size(), 1);
    EXPECT_TRUE(await(opened.importSession(database(), opened.sessions()[0])).imported);

    EXPECT_FALSE(QFile::exists(stale));
    // One may still be in the middle of being written; a file of another shape is not ours.
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(notOurs));
}

// Deleted and then imported again, a session is a conversation made after its tombstone: the
// next replay of the deletion log must leave it, however old the source's own times are.
TEST_F(DeepSeekZipImportTest, ASessionImportedAgainAfterItsDeletionOutlivesTheReplay)
{
    // A clock moved by hand gives each step its own time: first import at 0 ms, deletion at 1000,
    // second import at 2000 and replay at 3000, all counted from this start. With the real clock,
    // deletion and import could fall in the same millisecond.
    auto clock = std::make_shared<ManualClock>(1'800'000'000'000);
    Clock::setInstance(clock);
    const QByteArray zip = buildZip({
        { "chat_sessions/s-1.json", sessionWithFiles("s-1", "第一", "2024-05-02T00:00:00Z") },
    });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    const DeepSeekZipSession session = opened.sessions()[0];
    ASSERT_TRUE(await(opened.importSession(database(), session)).imported);

    auto conversations = await(container.readAsync(conversationStoreProvider));
    auto messages = await(container.readAsync(messageStoreProvider));
    KillerFileStore* log = await(container.readAsync(killerFileStoreProvider));
    clock->advanceMs(1000);
    await(conversations->deleteConversation(session.conversationId));
    clock->advanceMs(1000);
    // Succeeds again because the deletion removed the stored conversation, where a repeat without
    // deletion reports that nothing was imported.
    ASSERT_TRUE(await(opened.importSession(database(), session)).imported);
    clock->advanceMs(1000);

    // Read after the second import, so the log still holds the deletion while a conversation with
    // the same id exists.
    const KillerFile tombstones = log->current();
    KillerReplayService replay(conversations, messages);
    // The tombstone is from 1000 ms and the conversation from 2000 ms, so nothing may be deleted.
    // Had the import used the source's dates in 2024 as creation time, the conversation would look
    // older than its tombstone.
    EXPECT_EQ(await(replay.replay(&tombstones, QStringLiteral("me"))).conversationsDeleted, 0);
    EXPECT_TRUE(conversation(session.conversationId));
    // The clock was set through a static call and would otherwise stay in place for the tests that
    // follow.
    Clock::setInstance(nullptr);
}

namespace {

// A session file of several megabytes.
QByteArray largeSession(const char* id)
{
    QByteArray messages;
    for (int i = 0; i < 40000; ++i) {
        if (i > 0)
            messages += ',';
        // One message takes roughly 170 bytes, as each Chinese character needs three in UTF-8, so
        // 40000 of them come to almost 7 MB.
        messages += R"({"id":"m)" + QByteArray::number(i)
            + R"(","role":"user","inserted_at":1700000000,"fragments":[{"type":"REQUEST","content":"一段足够长的问题文字，一段足够长的问题文字。"}]})";
    }
    return QByteArray(R"({"id":")") + id + R"(","title":"大","messages":[)" + messages + "]}";
}

// How often the event loop came round while `work` ran: a parse on this thread holds it still.
template <typename Work> int eventLoopTurnsDuring(Work work)
{
    int turns = 0;
    QTimer timer;
    // A timer with interval zero fires whenever the event loop comes round, so the count grows
    // only while `work` lets the loop run.
    timer.setInterval(0);
    // The lambda holds a reference to a local, which is sound because the timer is destroyed
    // before `turns` is.
    QObject::connect(&timer, &QTimer::timeout, [&turns] { ++turns; });
    timer.start();
    work();
    timer.stop();
    return turns;
}

} // namespace

TEST_F(DeepSeekZipImportTest, ALargeSessionIsParsedWhileTheWindowGoesOn)
{
    const QByteArray zip = buildZip({ { "chat_sessions/big.json", largeSession("big") } });
    // Optional, so that the lambda can construct the value in place and the checks can still use
    // it afterwards.
    std::optional<DeepSeekZipImport> opened;
    const int turns = eventLoopTurnsDuring([&] { opened.emplace(await(DeepSeekZipImport::open(zip))); });
    ASSERT_EQ(opened->sessions().size(), 1);
    EXPECT_EQ(opened->sessions()[0].messageCount, 40000);
    // A low bar on purpose, since the true number varies with the speed of the machine. A parse
    // that blocked this thread would leave the timer few chances to fire.
    EXPECT_GT(turns, 20);
}
