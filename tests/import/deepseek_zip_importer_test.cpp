#include "import/deepseek_zip_importer.h"
#include "import/import_hashes.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QByteArray kIndex
    = R"([{"id":"s-1","title":"索引里的标题","pinned":true},{"id":"s-2"},{"id":""},{"id":"s-missing"}])";

const QByteArray kSession1 = R"({"title":"周末计划","messages":[
  {"id":"m2","role":"ASSISTANT","inserted_at":1714559405,"fragments":[
     {"type":"THINK","content":"先想想"},{"type":"RESPONSE","content":{"text":"去爬山。"}}]},
  {"id":"m1","role":"user","inserted_at":"2024-05-01T10:30:00Z","fragments":[{"type":"REQUEST","content":"去哪儿？"}]},
  {"id":"m1","role":"user","inserted_at":"2024-05-01T10:31:00Z","fragments":[{"type":"REQUEST","content":["又问", "", 3]}]},
  {"id":"m3","inserted_at":"2024-05-01T10:32:00Z","fragments":[{"type":"FILE","files":[
     {"file_name":"山.PNG","export_path":"chat_sessions/s-1_files/a.png","mime_type":"image/png"},
     {"file_name":"../../逃出去.txt","export_path":"chat_sessions/s-1_files/b.txt"},
     {"file_name":"不在包里.pdf","export_path":"chat_sessions/s-1_files/none.pdf"}]}]},
  {"id":"m4","role":"SYSTEM","inserted_at":100000000000,"fragments":[{"type":"RESPONSE","content":"  "}]},
  "not an object"
]})";

const QByteArray kSession2
    = R"({"messages":[{"role":"user","fragments":[{"type":"REQUEST","content":"无 id"}]}]})";

class DeepSeekZipImporterTest : public ::testing::Test {
protected:
    QString filesDir() const
    {
        return QDir(TestHomeListener::home()).filePath(QStringLiteral("imports/ext-1"));
    }

    ZipImportResult parse(const QByteArray& zip)
    {
        return await(DeepSeekZipImporter(filesDir()).parseBytes(zip));
    }

    // Every file under the test's data root, relative to it.
    QStringList filesUnderHome() const
    {
        QStringList found;
        QDirIterator it(TestHomeListener::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(TestHomeListener::home()).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    QStringList importedFiles() const
    {
        QStringList found;
        QDirIterator it(filesDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(filesDir()).relativeFilePath(it.next()));
        found.sort();
        return found;
    }
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(DeepSeekZipImporterTest, ReadsSessionsThroughTheIndexAndCopiesTheirFiles)
{
    const QByteArray zip = buildZip({
        { "chat_session_index.json", kIndex },
        { "chat_sessions/s-1.json", kSession1 },
        { "chat_sessions/s-1_files/a.png", "PNGDATA-1" },
        { "chat_sessions/s-1_files/b.txt", "text file" },
        { "chat_sessions/s-2.json", kSession2 },
    });
    const ZipImportResult result = parse(zip);
    ASSERT_FALSE(result.error) << result.error->toStdString();
    ASSERT_EQ(result.conversations.size(), 2);

    const ZipConversation& first = result.conversations[0];
    EXPECT_EQ(first.sessionId, QStringLiteral("s-1"));
    EXPECT_EQ(first.title, QStringLiteral("周末计划"));
    EXPECT_TRUE(first.pinned);
    QStringList ids;
    for (const ChatMessage& message : first.messages)
        ids.append(message.id());
    // Oldest first; the second "m1" gets "#1"; the blank system message is dropped.
    EXPECT_EQ(ids, (QStringList { "zip-s-1-m1", "zip-s-1-m2", "zip-s-1-m1#1", "zip-s-1-m3" }));

    const ChatMessage& asked = first.messages[0];
    EXPECT_EQ(asked.role(), MessageRole::user);
    EXPECT_EQ(asked.content(), QStringLiteral("去哪儿？"));
    EXPECT_EQ(asked.conversationId(), QStringLiteral("s-1"));
    EXPECT_EQ(asked.deviceId(), QStringLiteral("zip-import"));
    EXPECT_EQ(asked.versionVector(), VectorClock().tick(QStringLiteral("zip-import")));
    EXPECT_EQ(asked.createdAt().toMSecsSinceEpoch(), 1714559400000LL);
    EXPECT_EQ(first.messages[2].content(), QStringLiteral("又问\n3"));

    const ChatMessage& answer = first.messages[1];
    EXPECT_EQ(answer.role(), MessageRole::assistant);
    EXPECT_EQ(answer.content(), QStringLiteral("<thinking>\n先想想\n</thinking>\n\n去爬山。"));

    const ChatMessage& files = first.messages[3];
    EXPECT_TRUE(files.content().isEmpty());
    ASSERT_EQ(files.attachments().size(), 3);
    const MessageAttachment& image = files.attachments()[0];
    EXPECT_EQ(image.type(), QStringLiteral("image"));
    EXPECT_EQ(image.fileName(), QStringLiteral("山.PNG"));
    EXPECT_EQ(image.mimeType(), QStringLiteral("image/png"));
    EXPECT_EQ(image.location(), QDir(filesDir()).filePath(QStringLiteral("s-1/山.PNG")));
    EXPECT_EQ(image.localPath(), image.location());
    EXPECT_EQ(readAll(image.location()), QByteArray("PNGDATA-1"));
    // A name that climbs out of its folder is cut to its last component.
    const MessageAttachment& climbing = files.attachments()[1];
    EXPECT_EQ(climbing.type(), QStringLiteral("file"));
    EXPECT_EQ(climbing.location(), QDir(filesDir()).filePath(QStringLiteral("s-1/逃出去.txt")));
    EXPECT_EQ(readAll(climbing.location()), QByteArray("text file"));
    // A file the archive lacks keeps its bare name.
    EXPECT_EQ(files.attachments()[2].location(), QStringLiteral("不在包里.pdf"));
    EXPECT_FALSE(files.attachments()[2].localPath());

    EXPECT_EQ(importedFiles(), (QStringList { "s-1/山.PNG", "s-1/逃出去.txt" }));

    const ZipConversation& second = result.conversations[1];
    EXPECT_EQ(second.title, QStringLiteral("导入会话"));
    EXPECT_FALSE(second.pinned);
    ASSERT_EQ(second.messages.size(), 1);
    // Without an id of its own: one derived from the session, role, time text and content.
    EXPECT_EQ(second.messages[0].id(),
        QStringLiteral("zip-s-2-") + importStableHash(QStringLiteral("s-2|user||无 id")));
}

TEST_F(DeepSeekZipImporterTest, ReadsAnExportZippedWithItsTopFolder)
{
    const QByteArray zip = buildZip({
        { "deepseek_data-2024/", {} },
        { "deepseek_data-2024/chat_session_index.json", R"([{"id":"s-1","title":"来自索引"}])" },
        { "deepseek_data-2024/chat_sessions/s-1.json",
            R"({"messages":[{"id":"a","role":"USER","inserted_at":1,"fragments":[
                {"type":"REQUEST","content":"看图"},
                {"type":"FILE","files":[{"export_path":"chat_sessions/s-1_files/x.webp","is_image":false}]}]}]})" },
        { "deepseek_data-2024/chat_sessions/s-1_files/x.webp", "WEBP" },
    });
    const ZipImportResult result = parse(zip);
    ASSERT_FALSE(result.error) << result.error->toStdString();
    ASSERT_EQ(result.conversations.size(), 1);
    EXPECT_EQ(result.conversations[0].title, QStringLiteral("来自索引"));
    const ChatMessage& message = result.conversations[0].messages[0];
    EXPECT_EQ(message.createdAt().toMSecsSinceEpoch(), 1000);
    ASSERT_EQ(message.attachments().size(), 1);
    EXPECT_EQ(message.attachments()[0].fileName(), QStringLiteral("x.webp"));
    EXPECT_EQ(message.attachments()[0].type(), QStringLiteral("image"));
    EXPECT_EQ(readAll(message.attachments()[0].location()), QByteArray("WEBP"));
}

TEST_F(DeepSeekZipImporterTest, WithoutAnIndexEverySessionFileOutsideFileFoldersIsASession)
{
    const QByteArray zip = buildZip({
        { "x/chat_sessions/第一.json",
            R"({"title":"一","messages":[{"id":"1","fragments":[{"type":"REQUEST","content":"a"}]}]})" },
        { "x/chat_sessions/a_files/chat_sessions/b.json",
            R"({"messages":[{"fragments":[{"content":"b"}]}]})" },
        { "CHAT_SESSIONS/Two.JSON", R"({"messages":[{"id":"2","fragments":[{"content":"c"}]}]})" },
    });
    const ZipImportResult result = parse(zip);
    ASSERT_FALSE(result.error) << result.error->toStdString();
    ASSERT_EQ(result.conversations.size(), 2);
    EXPECT_EQ(result.conversations[0].sessionId, QStringLiteral("第一"));
    EXPECT_EQ(result.conversations[0].title, QStringLiteral("一"));
    EXPECT_EQ(result.conversations[1].sessionId, QStringLiteral("Two"));
    EXPECT_EQ(result.conversations[1].title, QStringLiteral("导入会话"));
}

TEST_F(DeepSeekZipImporterTest, HostileSessionIdsAndNamesNeverLeaveTheFilesFolder)
{
    const QByteArray session = R"({"messages":[{"id":"1","fragments":[{"type":"FILE","files":[
        {"file_name":"..","export_path":"f/a.bin"},
        {"file_name":"C:\\Windows\\evil.dll","export_path":"f/a.bin"},
        {"file_name":"同名.txt","export_path":"f/a.bin"},
        {"file_name":"同名.txt","export_path":"f/b.bin"},
        {"file_name":"同名.txt","export_path":"f/a.bin"}]}]}]})";
    const QByteArray zip = buildZip({
        { "chat_session_index.json", R"([{"id":"../../outside"},{"id":".."}])" },
        { "chat_sessions/../../outside.json", session },
    });
    // The archive itself is refused: its entry names climb out.
    const ZipImportResult refused = parse(zip);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->startsWith(QStringLiteral("解析 ZIP 失败：压缩包内含有不安全的文件路径")));

    // Ids that climb, in an archive whose names are fine.
    const QByteArray safe = buildZip({
        { "chat_session_index.json", R"([{"id":"a/../../outside"},{"id":".."}])" },
        { "chat_sessions/x.json", session },
        { "f/a.bin", "AAA" },
        { "f/b.bin", "BBB" },
    });
    const ZipImportResult result = parse(safe);
    // Neither session file exists under those ids, and the session model finds no text.
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(importedFiles().isEmpty());

    const QByteArray named = buildZip({
        { "chat_session_index.json", R"([{"id":"..\\..\\outside"}])" },
        { "chat_sessions/..\\..\\outside.json", session },
        { "f/a.bin", "AAA" },
        { "f/b.bin", "BBB" },
    });
    EXPECT_TRUE(parse(named).error) << "a backslash path is refused as an entry name";

    const QByteArray fine = buildZip({
        { "chat_session_index.json", R"([{"id":"s"}])" },
        { "chat_sessions/s.json", session },
        { "f/a.bin", "AAA" },
        { "f/b.bin", "BBB" },
    });
    const ZipImportResult copied = parse(fine);
    ASSERT_FALSE(copied.error) << copied.error->toStdString();
    const QList<MessageAttachment> attachments = copied.conversations[0].messages[0].attachments();
    ASSERT_EQ(attachments.size(), 5);
    EXPECT_EQ(attachments[0].location(), QStringLiteral(".."));
    EXPECT_FALSE(attachments[0].localPath());
    EXPECT_EQ(attachments[1].location(), QDir(filesDir()).filePath(QStringLiteral("s/evil.dll")));
    EXPECT_EQ(attachments[2].location(), QDir(filesDir()).filePath(QStringLiteral("s/同名.txt")));
    // A different file under the same name keeps its own copy; the same bytes share one.
    EXPECT_EQ(attachments[3].location(), QDir(filesDir()).filePath(QStringLiteral("s/同名 (1).txt")));
    EXPECT_EQ(attachments[4].location(), attachments[2].location());
    EXPECT_EQ(readAll(attachments[3].location()), QByteArray("BBB"));
    EXPECT_EQ(importedFiles(), (QStringList { "s/evil.dll", "s/同名 (1).txt", "s/同名.txt" }));
}

TEST_F(DeepSeekZipImporterTest, RefusedArchivesLeaveNothingBehind)
{
    const QByteArray index = R"([{"id":"s"}])";
    const QByteArray session = R"({"messages":[{"id":"1","fragments":[{"type":"REQUEST","content":"hi"},
        {"type":"FILE","files":[{"file_name":"a.bin","export_path":"f/a.bin"},{"file_name":"b.bin","export_path":"f/bomb.bin"}]}]}]})";
    QByteArray bomb = buildZip({ { "chat_session_index.json", index }, { "chat_sessions/s.json", session },
        { "f/a.bin", "first file" }, { "f/bomb.bin", QByteArray(4 * 1024 * 1024, '\0') } });
    forgeDeclaredSize(bomb, "f/bomb.bin", 64);
    QByteArray encrypted
        = buildZip({ { "chat_session_index.json", index }, { "chat_sessions/s.json", session } });
    forgeEncrypted(encrypted);
    const QByteArray whole
        = buildZip({ { "chat_session_index.json", index }, { "chat_sessions/s.json", session } });

    struct Case {
        const char* what;
        QByteArray zip;
        const char* words;
    };
    const Case cases[] = {
        { "bomb", bomb, "f/bomb.bin" },
        { "encrypted", encrypted, "已加密" },
        { "truncated", whole.left(whole.size() - 30), "不是有效的 ZIP" },
        { "not a zip", "PK but not really", "不是有效的 ZIP" },
        { "link", buildZip({ { "chat_session_index.json", index }, { "f/a.bin", "/etc/passwd", true } }),
            "不安全" },
        { "bad session JSON",
            buildZip({ { "chat_session_index.json", index }, { "chat_sessions/s.json", "{oops" } }),
            "不是合法的 JSON" },
        { "latin-1 session",
            buildZip(
                { { "chat_session_index.json", index }, { "chat_sessions/s.json", "{\"t\":\"\xE9\"}" } }),
            "UTF-8" },
        { "messages not a list",
            buildZip(
                { { "chat_session_index.json", index }, { "chat_sessions/s.json", R"({"messages":{}})" } }),
            "不是数组" },
    };
    for (const Case& c : cases) {
        const ZipImportResult result = parse(c.zip);
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_TRUE(result.error->startsWith(QStringLiteral("解析 ZIP 失败："))) << c.what;
        EXPECT_TRUE(result.error->contains(QString::fromUtf8(c.words)))
            << c.what << ": " << result.error->toStdString();
        EXPECT_TRUE(result.conversations.isEmpty()) << c.what;
        EXPECT_TRUE(importedFiles().isEmpty()) << c.what << ": " << importedFiles().join(", ").toStdString();
    }
}

TEST_F(DeepSeekZipImporterTest, FallsBackOnTheSessionModelForConversationLists)
{
    const QByteArray conversations = R"([{"id":"c-9","title":"树","mapping":{
        "root":{"children":["a"]},
        "a":{"parent":"root","children":["b","c"],"message":{"id":"q","role":"user","content":"问","inserted_at":10}},
        "b":{"parent":"a","children":["a"],"message":{"id":"r1","role":"assistant","content":"答一","inserted_at":20}},
        "c":{"parent":"a","children":[],"message":{"id":"r2","role":"assistant","content":"答二","inserted_at":30}}}}])";
    const ZipImportResult result = parse(buildZip({ { "conversations.json", conversations } }));
    ASSERT_FALSE(result.error) << result.error->toStdString();
    ASSERT_EQ(result.conversations.size(), 1);
    const ZipConversation& tree = result.conversations[0];
    EXPECT_EQ(tree.sessionId, QStringLiteral("c-9"));
    EXPECT_EQ(tree.title, QStringLiteral("树"));
    QStringList contents;
    for (const ChatMessage& message : tree.messages) {
        contents.append(message.content());
        EXPECT_EQ(message.conversationId(), QStringLiteral("c-9"));
        EXPECT_EQ(message.deviceId(), QStringLiteral("imported"));
    }
    EXPECT_EQ(contents, (QStringList { "问", "答一", "答二" }));

    const ZipImportResult nothing = parse(buildZip({ { "readme.txt", "hello" } }));
    ASSERT_TRUE(nothing.error);
    EXPECT_EQ(*nothing.error,
        QStringLiteral("解析 ZIP 失败：未找到可读取的 DeepSeek 会话。请选择 DeepSeek 导出的数据 ZIP。"));

    const ZipImportResult empty = parse(buildZip({ { "chat_session_index.json", R"([{"id":"s"}])" },
        { "chat_sessions/s.json",
            R"({"messages":[{"id":"1","fragments":[{"type":"REQUEST","content":" "}]}]})" } }));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(*empty.error, QStringLiteral("ZIP 里没有识别到可导入的对话"));
}

TEST_F(DeepSeekZipImporterTest, ReadsTimesAndContentAsTheArchiveWritesThem)
{
    const JsonTree::Value none;
    const std::shared_ptr<const JsonTree> values = JsonTree::parse(
        R"([100000000000, 100000000001, "100000000000", "2024-05-01T18:30:00+08:00", 1.9, {"text":null,"content":"x"},
            {"content":{"value":["a",{"body":"b"},null,true]}}, {"other":1}, -5])");
    const std::vector<JsonTree::Value> v = values->root().elements();
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[0]), 100000000000000LL);
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[1]), 100000000001LL);
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[2]), 100000000000000LL);
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[3]), 1714559400000LL);
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[4]), 1000);
    EXPECT_EQ(DeepSeekZipImporter::_parseTime(v[8]), -5000);
    EXPECT_EQ(DeepSeekZipImporter::_contentToString(v[5]), QString());
    EXPECT_EQ(DeepSeekZipImporter::_contentToString(v[6]), QStringLiteral("a\nb\ntrue"));
    EXPECT_EQ(DeepSeekZipImporter::_contentToString(v[7]), QString());
    EXPECT_EQ(DeepSeekZipImporter::_contentToString(v[4]), QStringLiteral("1.9"));
    EXPECT_EQ(DeepSeekZipImporter::_contentToString(none), QString());
}

// The launch-file import of a ZIP parses a session of many megabytes beside the window.
TEST_F(DeepSeekZipImporterTest, ALargeSessionIsParsedWhileTheWindowGoesOn)
{
    QByteArray messages;
    for (int i = 0; i < 40000; ++i) {
        if (i > 0)
            messages += ',';
        messages += R"({"id":"m)" + QByteArray::number(i)
            + R"(","role":"USER","inserted_at":1700000000,"fragments":[{"type":"REQUEST","content":"一段足够长的问题文字，一段足够长的问题文字。"}]})";
    }
    const QByteArray zip
        = buildZip({ { "chat_sessions/big.json", R"({"title":"大","messages":[)" + messages + "]}" } });
    int turns = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&turns] { ++turns; });
    timer.start();
    const ZipImportResult result = parse(zip);
    timer.stop();
    ASSERT_EQ(result.conversations.size(), 1);
    EXPECT_EQ(result.conversations[0].messages.size(), 40000);
    EXPECT_GT(turns, 20);
}

// An archive on disk is read ahead on a thread of its own; what comes out must not depend on
// that: the same conversations, the same copies, the same refusals as the same bytes in memory.
TEST_F(DeepSeekZipImporterTest, AnArchiveOnDiskReadsAsTheSameBytesInMemory)
{
    const auto session = [](const QString& id, const QStringList& files) {
        QString fragments;
        for (const QString& file : files)
            fragments += (fragments.isEmpty() ? QString() : QStringLiteral(","))
                + QStringLiteral(R"({"file_name":"%1","export_path":"f/%1"})").arg(file);
        return QStringLiteral(R"({"title":"%1","messages":[
            {"id":"q","role":"user","inserted_at":10,"fragments":[{"type":"REQUEST","content":"问 %1"}]},
            {"id":"a","role":"assistant","inserted_at":20,"fragments":[{"type":"FILE","files":[%2]}]}]})")
            .arg(id, fragments)
            .toUtf8();
    };
    const QByteArray index = R"([{"id":"s-1"},{"id":"s-2"},{"id":"s-3"},{"id":"s-4"}])";
    // Files larger together than the read-ahead window, one named twice in its session, one
    // shared by two sessions.
    const QByteArray big(3 * 1024 * 1024, 'x');
    const QList<ZipItem> fine {
        { "d/chat_session_index.json", index },
        { "d/chat_sessions/s-1.json", session("s-1", { "a.png", "b.bin", "a.png" }) },
        { "d/chat_sessions/s-2.json", session("s-2", { "big1.bin", "big2.bin", "big3.bin", "a.png" }) },
        { "d/chat_sessions/s-3.json", session("s-3", { "missing.txt" }) },
        { "d/chat_sessions/s-4.json", session("s-4", { "b.bin" }) },
        { "d/f/a.png", "PNG bytes" },
        { "d/f/b.bin", "binary" },
        { "d/f/big1.bin", big },
        { "d/f/big2.bin", big + "2" },
        { "d/f/big3.bin", big + "3" },
    };
    QList<ZipItem> badJson = fine;
    badJson[3].data = "{oops";
    QByteArray damaged = buildZip(fine);
    forgeDeclaredSize(damaged, "d/f/b.bin", 3);

    const struct {
        const char* what;
        QByteArray zip;
    } cases[] = { { "fine", buildZip(fine) }, { "bad JSON in a later session", buildZip(badJson) },
        { "damaged file", damaged } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString inMemoryDir = QDir(TestHomeListener::home()).filePath(QStringLiteral("memory"));
        const QString onDiskDir = QDir(TestHomeListener::home()).filePath(QStringLiteral("disk"));
        const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("export.zip"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.zip);
        out.close();

        const ZipImportResult inMemory = await(DeepSeekZipImporter(inMemoryDir).parseBytes(c.zip));
        const ZipImportResult onDisk = await(DeepSeekZipImporter(onDiskDir).parseFile(path));
        EXPECT_EQ(onDisk.error, inMemory.error);
        ASSERT_EQ(onDisk.conversations.size(), inMemory.conversations.size());
        for (qsizetype i = 0; i < inMemory.conversations.size(); ++i) {
            const QList<ChatMessage>& expected = inMemory.conversations[i].messages;
            const QList<ChatMessage>& got = onDisk.conversations[i].messages;
            ASSERT_EQ(got.size(), expected.size());
            for (qsizetype m = 0; m < expected.size(); ++m)
                EXPECT_EQ(QString::fromStdString(got[m].toJson().dump())
                              .replace(onDiskDir, QStringLiteral("<files>")),
                    QString::fromStdString(expected[m].toJson().dump())
                        .replace(inMemoryDir, QStringLiteral("<files>")));
        }
        const auto filesIn = [](const QString& dir) {
            QStringList found;
            QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                found.append(QDir(dir).relativeFilePath(file) + QLatin1Char('=')
                    + QString::number(QFileInfo(file).size()));
            }
            found.sort();
            return found;
        };
        EXPECT_EQ(filesIn(onDiskDir), filesIn(inMemoryDir));
        if (!inMemory.error) {
            EXPECT_EQ(filesIn(onDiskDir).size(), 7); // s-1: a, b; s-2: big1-3, a; s-4: b
        }
        QDir(inMemoryDir).removeRecursively();
        QDir(onDiskDir).removeRecursively();
    }
}
