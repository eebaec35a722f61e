/*
 * Drives the import of a ZIP export through importExternalFile and checks the message for the
 * user, the stored conversations and messages, and the files copied to disk. The tests build their
 * archives in memory, write them to the test home and pass them on by path. The fixture holds one
 * provider container per test, so repeated runs inside a test meet the same stores and show what a
 * second import adds. One test also imports through DeepSeekZipImport directly and compares the
 * ids that the two routes give.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "import/deepseek_zip_import.h"
#include "import/external_file_import.h"
#include "import/import_backup.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The index supplies titles and pins; the messages of a session come from a chat_sessions entry
// named after its id.
const QByteArray kIndex = R"([{"id":"s-1","title":"旅行"},{"id":"s-2","title":"只有文件","pinned":true}])";
// m1 has both text and a file. Its bytes are found through export_path (files/map.png inside the
// archive), while the copy on disk is named after file_name, so the first test expects a path
// ending in /s-1/地图.png.
const QByteArray kSession1 = R"({"messages":[
    {"id":"m1","role":"USER","inserted_at":"2024-05-01T10:30:00Z","fragments":[{"type":"REQUEST","content":"去哪儿？"},
        {"type":"FILE","files":[{"file_name":"地图.png","export_path":"files/map.png"}]}]},
    {"id":"m2","role":"ASSISTANT","inserted_at":"2024-05-01T10:30:05Z","fragments":[{"type":"RESPONSE","content":"爬山。"}]}]})";
// A message with a file and no text. It is neither stored nor counted, yet s-2 still becomes a
// conversation with its title and pin, and the sheet is copied.
const QByteArray kSession2 = R"({"messages":[
    {"id":"f1","role":"USER","inserted_at":"2024-05-02T10:30:00Z","fragments":[
        {"type":"FILE","files":[{"file_name":"表格.xlsx","export_path":"files/sheet.xlsx"}]}]}]})";

class ExternalZipImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<di::ProviderContainer>();
        // Puts a counter in place of the backup step, so no real backup is made and a test can
        // tell how often one was asked for. The lambda keeps the fixture's address, which stays
        // valid because the container is a member of that fixture.
        container->overrideProvider(importBackupStepProvider, [this](di::Ref) -> ImportBackupStep {
            return [this](di::ProviderContainer*) -> QCoro::Task<void> {
                ++backups;
                co_return;
            };
        });
    }

    // Uses EXPECT because ASSERT does not compile in a function that returns a value. The QFile is
    // closed, and so flushed, on return, before the caller hands the path to the import.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    ExternalImportResult run(const QString& path) { return await(importExternalFile(container.get(), path)); }

    QList<ChatMessage> messagesOf(const QString& conversationId)
    {
        auto store = await(container->readAsync(messageStoreProvider));
        return await(store->readAll(conversationId));
    }

    // Takes one value of the store's stream as a snapshot. Callers that compare ids sort them
    // first, so no order is assumed here.
    QList<Conversation> conversations()
    {
        auto store = await(container->readAsync(conversationStoreProvider));
        return await(store->watchAllStreamSource());
    }

    // Sorted because QDirIterator promises no order. A folder that was never created gives an
    // empty list, which is what the refused archives are checked for.
    static QStringList importedFiles()
    {
        const QString root
            = QDir(TestHomeListener::home()).filePath(QStringLiteral("documents/morrowick_imports"));
        QStringList found;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(root).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    std::unique_ptr<di::ProviderContainer> container;
    int backups = 0;
};

} // namespace

TEST_F(ExternalZipImportTest, ImportsEverySessionWithItsFilesAndCountsAgainOnASecondRun)
{
    // The extension is in capitals, and the file is still expected to be taken as a ZIP.
    const QString path = writeFile("deepseek_data.ZIP",
        buildZip({ { "chat_session_index.json", kIndex }, { "chat_sessions/s-1.json", kSession1 },
            { "chat_sessions/s-2.json", kSession2 }, { "files/map.png", "PNG" },
            { "files/sheet.xlsx", "XLSX" } }));
    const ExternalImportResult result = run(path);
    EXPECT_TRUE(result.handled);
    // The file-only message is counted out by the commit, but its file is copied.
    EXPECT_EQ(result.message, QStringLiteral("已从 ZIP 自动导入 2 个会话、2 条消息"));
    // One backup for the whole archive, not one per session.
    EXPECT_EQ(backups, 1);

    const QList<Conversation> all = conversations();
    ASSERT_EQ(all.size(), 2);
    QStringList ids;
    for (const Conversation& conversation : all)
        ids.append(conversation.id());
    ids.sort();
    EXPECT_EQ(ids, (QStringList { "s-1", "s-2" }));
    for (const Conversation& conversation : all) {
        if (conversation.id() == QLatin1String("s-2")) {
            EXPECT_TRUE(conversation.pinned());
            EXPECT_EQ(conversation.title(), QStringLiteral("只有文件"));
        }
    }

    const QList<ChatMessage> messages = messagesOf(QStringLiteral("s-1"));
    ASSERT_EQ(messages.size(), 2);
    // The stored id joins the session id and the archive's message id: s-1 and m1 give zip-s-1-m1.
    EXPECT_EQ(messages[0].id(), QStringLiteral("zip-s-1-m1"));
    EXPECT_EQ(messages[0].deviceId(), QStringLiteral("zip-import"));
    ASSERT_EQ(messages[0].attachments().size(), 1);
    const QString copied = messages[0].attachments()[0].location();
    EXPECT_TRUE(copied.contains(QStringLiteral("/documents/morrowick_imports/ext-"))) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("/s-1/地图.png")));
    QFile file(copied);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("PNG"));
    // f1 had no text, so s-2 exists without messages; its sheet is still one of the two files
    // counted next.
    EXPECT_TRUE(messagesOf(QStringLiteral("s-2")).isEmpty());
    EXPECT_EQ(importedFiles().size(), 2);

    // A second start with the same archive: nothing new in the database (the count says 0),
    // the files copied once more into a folder of their own.
    EXPECT_EQ(run(path).message, QStringLiteral("已从 ZIP 自动导入 2 个会话、0 条消息"));
    EXPECT_EQ(conversations().size(), 2);
    EXPECT_EQ(messagesOf(QStringLiteral("s-1")).size(), 2);
    EXPECT_GE(importedFiles().size(), 2);
}

TEST_F(ExternalZipImportTest, RefusedArchivesStoreNothing)
{
    QByteArray bomb = buildZip({ { "chat_session_index.json", kIndex },
        { "chat_sessions/s-1.json", kSession1 }, { "files/map.png", QByteArray(4 * 1024 * 1024, '\0') } });
    // The entry really expands to 4 MiB (4,194,304 bytes) while its record claims 3, so going by
    // the recorded size alone would let it through.
    forgeDeclaredSize(bomb, "files/map.png", 3);
    QByteArray encrypted
        = buildZip({ { "chat_session_index.json", kIndex }, { "chat_sessions/s-1.json", kSession1 } });
    forgeEncrypted(encrypted);
    QByteArray nul = buildZip({ { "chat_session_index.json", kIndex },
        { "chat_sessions/s-1.json", kSession1 }, { "files/mapXpng", "PNG" } });
    // The placeholder has seven bytes, like the name that replaces it, so no length in the archive
    // changes. The explicit 7 is needed because QByteArray would otherwise end the literal at the
    // zero byte after "map".
    forgeNameBytes(nul, "mapXpng", QByteArray("map\0png", 7));
    // A JSON file inside an archive is held to the limit of a JSON file picked on its own: its
    // tree takes several times its size.
    QByteArray hugeSession
        = buildZip({ { "chat_session_index.json", kIndex }, { "chat_sessions/s-1.json", kSession1 } });
    // The content stays small and the record alone claims 209,715,200 bytes. The expected text
    // quotes 200.0 MB, so the refusal rests on the declared size.
    forgeDeclaredSize(hugeSession, "chat_sessions/s-1.json", 200 * 1024 * 1024);
    const QByteArray whole
        = buildZip({ { "chat_session_index.json", kIndex }, { "chat_sessions/s-1.json", kSession1 } });

    struct Case {
        QString name;
        QByteArray bytes;
        QString message;
    };
    const QString prefix = QStringLiteral("ZIP 自动导入失败：解析 ZIP 失败：");
    // The wording tells which kind of check stopped an archive. Half a ZIP has lost the central
    // directory at its end and is reported like plain text. The archive holding just
    // /etc/cron.d/job has no session either, but the path is what gets reported.
    const Case cases[] = {
        { "bomb.zip", bomb, prefix + "压缩包内的文件过大或大小与记录不符（files/map.png），已拒绝导入。" },
        { "encrypted.zip", encrypted, prefix + "压缩包已加密，无法导入。请导出未加密的数据包。" },
        { "truncated.zip", whole.left(whole.size() / 2),
            prefix + "文件不是有效的 ZIP 压缩包，或者已经损坏、不完整。" },
        { "text.zip", "just some text", prefix + "文件不是有效的 ZIP 压缩包，或者已经损坏、不完整。" },
        { "climb.zip", buildZip({ { "chat_session_index.json", kIndex }, { "../files/map.png", "PNG" } }),
            prefix + "压缩包内含有不安全的文件路径（../files/map.png），已拒绝导入。" },
        { "absolute.zip", buildZip({ { "/etc/cron.d/job", "x" } }),
            prefix + "压缩包内含有不安全的文件路径（/etc/cron.d/job），已拒绝导入。" },
        { "nul.zip", nul, prefix + "压缩包内含有不安全的文件路径（文件名含有空字符），已拒绝导入。" },
        { "link.zip",
            buildZip({ { "chat_session_index.json", kIndex }, { "files/map.png", "/etc/passwd", true } }),
            prefix + "压缩包内含有不安全的文件路径（files/map.png），已拒绝导入。" },
        { "huge-session.zip", hugeSession,
            prefix
                + "chat_sessions/s-1.json：文件太大（200.0 MB），超过了 128 MB "
                  "的导入上限。请确认选择的是一个会话的导出文件。" },
        { "nothing.zip", buildZip({ { "readme.txt", "hi" } }),
            prefix + "未找到可读取的 DeepSeek 会话。请选择 DeepSeek 导出的数据 ZIP。" },
    };
    // The cases share one container and one home, so the checks after the loop cover what all of
    // them together left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ExternalImportResult result = run(writeFile(c.name, c.bytes));
        // A refused file still counts as handled: the import took it on and gives the reason in
        // its message.
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_TRUE(conversations().isEmpty());
    auto store = await(container->readAsync(messageStoreProvider));
    EXPECT_TRUE(await(store->readAllAcrossConversations()).isEmpty());
    EXPECT_TRUE(importedFiles().isEmpty()) << importedFiles().join(QStringLiteral(", ")).toStdString();
    // These are the two places where ../files/map.png would land if it were joined to documents or
    // to documents/morrowick_imports.
    EXPECT_FALSE(QFile::exists(QDir(TestHomeListener::home()).filePath(QStringLiteral("files/map.png"))));
    EXPECT_FALSE(
        QFile::exists(QDir(TestHomeListener::home()).filePath(QStringLiteral("documents/files/map.png"))));
}

TEST_F(ExternalZipImportTest, TheWizardAndTheCommandLineGiveOneSessionTwoConversations)
{
    // The index lists s-2 as well, but the archive has no entry with its messages, so a single
    // session is opened.
    const QByteArray zip = buildZip({ { "chat_session_index.json", kIndex },
        { "chat_sessions/s-1.json", kSession1 }, { "files/map.png", "PNG" } });
    const DeepSeekZipImport opened = await(DeepSeekZipImport::open(zip));
    ASSERT_EQ(opened.sessions().size(), 1);
    const DeepSeekZipSession session = opened.sessions()[0];
    // This is the database of the same container that run() uses, so both imports meet in one
    // place.
    auto database = await(container->readAsync(databaseProvider));
    ASSERT_TRUE(await(opened.importSession(database, session)).imported);

    // Both messages count as new although they were just imported: this route files them under the
    // session id itself, the direct one under the id from conversationIdFor.
    EXPECT_EQ(
        run(writeFile("again.zip", zip)).message, QStringLiteral("已从 ZIP 自动导入 1 个会话、2 条消息"));
    QStringList ids;
    for (const Conversation& conversation : conversations())
        ids.append(conversation.id());
    ids.sort();
    const QString wizardId = DeepSeekZipImport::conversationIdFor(QStringLiteral("s-1"));
    // The comparison is ordered, so it also needs the wizard's id to sort before s-1.
    EXPECT_EQ(ids, (QStringList { wizardId, QStringLiteral("s-1") }));
    EXPECT_EQ(messagesOf(wizardId).size(), 2);
    EXPECT_EQ(messagesOf(QStringLiteral("s-1")).size(), 2);
    // Both ids come from m1, but with different prefixes, so the two copies do not collide.
    EXPECT_EQ(messagesOf(wizardId)[0].id(), wizardId + QStringLiteral("/m1"));
    EXPECT_EQ(messagesOf(QStringLiteral("s-1"))[0].id(), QStringLiteral("zip-s-1-m1"));
}

// DeepSeek's "conversations.json" numbers the messages of every conversation from "1": each
// conversation keeps its own.
TEST_F(ExternalZipImportTest, ConversationsThatNumberTheirMessagesAlikeStayApart)
{
    // In this layout one entry holds all conversations, with plain content and lower-case roles in
    // place of fragments. The ids 1 and 2 occur in both conversations.
    const QByteArray list = R"([
        {"id":"c-a","title":"甲","messages":[{"id":"1","role":"user","content":"甲问","inserted_at":1714530600},
            {"id":"2","role":"assistant","content":"甲答","inserted_at":1714530601}]},
        {"id":"c-b","title":"乙","messages":[{"id":"1","role":"user","content":"乙问","inserted_at":1714530600},
            {"id":"2","role":"assistant","content":"乙答","inserted_at":1714530601}]}])";
    const QString path = writeFile("conversations.zip", buildZip({ { "conversations.json", list } }));
    EXPECT_EQ(run(path).message, QStringLiteral("已从 ZIP 自动导入 2 个会话、4 条消息"));
    const QList<ChatMessage> a = messagesOf(QStringLiteral("c-a"));
    const QList<ChatMessage> b = messagesOf(QStringLiteral("c-b"));
    ASSERT_EQ(a.size(), 2);
    ASSERT_EQ(b.size(), 2);
    // Texts are compared and not just counts, since mixed-up ids could leave the right number of
    // messages with the wrong content.
    EXPECT_EQ(a[0].content(), QStringLiteral("甲问"));
    EXPECT_EQ(a[1].content(), QStringLiteral("甲答"));
    EXPECT_EQ(b[0].content(), QStringLiteral("乙问"));
    EXPECT_EQ(b[1].content(), QStringLiteral("乙答"));

    // A second start changes nothing, and says so.
    EXPECT_EQ(run(path).message, QStringLiteral("已从 ZIP 自动导入 2 个会话、0 条消息"));
    EXPECT_EQ(messagesOf(QStringLiteral("c-a")).size(), 2);
    EXPECT_EQ(messagesOf(QStringLiteral("c-b")).size(), 2);
    auto store = await(container->readAsync(messageStoreProvider));
    // Two messages for each of two conversations; counting across the store also rules out copies
    // filed under some other conversation.
    EXPECT_EQ(await(store->readAllAcrossConversations()).size(), 4);
}
