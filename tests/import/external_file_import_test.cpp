#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database.h"
#include "export/batch_export.h"
#include "import/external_file_import.h"
#include "import/import_backup.h"
#include "providers/store_providers.h"
#include "support/chat_records.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QByteArray kChat = R"({"id":"c-launch","title":"周末计划","messages":[
    {"id":"m1","role":"user","content":"去哪儿？","inserted_at":"2024-05-01T10:30:00Z"},
    {"id":"m2","role":"assistant","content":"爬山。","inserted_at":"2024-05-01T10:30:05Z"},
    {"id":"m3","role":"assistant","content":"","inserted_at":"2024-05-01T10:30:06Z"}]})";

// Over the real providers in this test's own data root; only the backup step is watched.
class ExternalFileImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<di::ProviderContainer>();
        container->overrideProvider(importBackupStepProvider, [this](di::Ref) -> ImportBackupStep {
            return [this](di::ProviderContainer*) -> QCoro::Task<void> {
                ++backups;
                // The copy is taken before anything is written.
                auto store = container->readAsync(messageStoreProvider);
                const auto messages = co_await std::move(store);
                auto counting = messages->readAllAcrossConversations();
                rowsAtBackup = int((co_await std::move(counting)).size());
                if (failBackup)
                    throw std::runtime_error("disk full");
            };
        });
    }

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

    std::optional<Conversation> conversation(const QString& id)
    {
        auto store = await(container->readAsync(conversationStoreProvider));
        return await(store->get(id));
    }

    int conversationCount()
    {
        auto store = await(container->readAsync(conversationStoreProvider));
        return int(await(store->watchAllStreamSource()).size());
    }

    std::unique_ptr<di::ProviderContainer> container;
    int backups = 0;
    int rowsAtBackup = -1;
    bool failBackup = false;
};

} // namespace

TEST_F(ExternalFileImportTest, ImportsAJsonExportOnceAndTellsHowMany)
{
    const QString path = writeFile("周末.JSON", kChat);
    const ExternalImportResult result = run(path);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.message, QStringLiteral("已自动导入 2 条消息"));
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(rowsAtBackup, 0);

    const std::optional<Conversation> created = conversation("c-launch");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->title(), QStringLiteral("周末计划"));
    EXPECT_FALSE(created->isGroup());
    const QList<ChatMessage> messages = messagesOf("c-launch");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].content(), QStringLiteral("去哪儿？"));
    EXPECT_EQ(messages[1].content(), QStringLiteral("爬山。"));

    // Again: nothing is added, and the count says so.
    EXPECT_EQ(run(path).message, QStringLiteral("已自动导入 0 条消息"));
    EXPECT_EQ(messagesOf("c-launch").size(), 2);
    EXPECT_EQ(conversationCount(), 1);
}

TEST_F(ExternalFileImportTest, KeepsAnExistingConversationAndNamesAnUntitledOne)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(
        Conversation::create(QStringLiteral("c-launch"), QStringLiteral("我改过的标题"))));
    run(writeFile("chat.json", kChat));
    EXPECT_EQ(conversation("c-launch")->title(), QStringLiteral("我改过的标题"));

    run(writeFile("untitled.json",
        R"({"id":"c-untitled","is_group":true,"member_ids":["x"],"messages":[{"content":"a"}]})"));
    const std::optional<Conversation> untitled = conversation("c-untitled");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title(), QStringLiteral("导入会话"));
    EXPECT_FALSE(untitled->isGroup());
}

TEST_F(ExternalFileImportTest, AFailedBackupDoesNotStopTheImport)
{
    failBackup = true;
    EXPECT_EQ(run(writeFile("chat.json", kChat)).message, QStringLiteral("已自动导入 2 条消息"));
    EXPECT_EQ(messagesOf("c-launch").size(), 2);
}

TEST_F(ExternalFileImportTest, EveryOtherOutcomeIsALineForTheUser)
{
    const QString home = TestHomeListener::home();
    const QString huge = writeFile("huge.json", {});
    ASSERT_TRUE(QFile::resize(huge, 200LL * 1024 * 1024));
    QDir(home).mkdir(QStringLiteral("folder.json"));
    struct Case {
        QString path;
        ExternalImportResult expected;
    };
    const Case cases[] = {
        { writeFile("chat.teamjson", kChat), { false, {} } },
        { writeFile("chat.txt", kChat), { false, {} } },
        { home + "/missing.json", { true, "打开文件失败：" + home + "/missing.json 不存在" } },
        { home + "/folder.json", { true, "打开文件失败：" + home + "/folder.json 不存在" } },
        { writeFile("empty.json", ""),
            { true, "自动导入失败：文件是空的，没有读到任何内容。请确认选择的是导出的 JSON 文件。" } },
        { writeFile("truncated.json", kChat.left(40)),
            { true,
                "自动导入失败：不是合法的 JSON（第 1 行第 33 "
                "列：内容意外结束）。如果文件是从别处复制的，请确认内容完整、未被截断。" } },
        { writeFile("settings.json", R"({"theme":"dark","fontSize":14})"),
            { true,
                "自动导入失败：无法识别为对话导出文件：顶层是对象，键为 theme, fontSize，但找不到 messages "
                "数组" } },
        { writeFile("silent.json", R"({"messages":[{"role":"user","content":""}]})"),
            { true,
                "自动导入失败：找到了 1 条消息记录，但没有一条能被识别出正文。支持 role + content，也支持 "
                "DeepSeek 导出的 "
                "fragments 结构（fragments[].type=REQUEST/RESPONSE/THINK + fragments[].content）。" } },
        { huge,
            { true,
                "自动导入失败：文件太大（200.0 MB），超过了 128 MB "
                "的导入上限。请确认选择的是一个会话的导出文件。" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ExternalImportResult result = run(c.path);
        EXPECT_EQ(result.handled, c.expected.handled);
        EXPECT_EQ(result.message, c.expected.message);
    }
    // Nothing was stored by any of them.
    EXPECT_EQ(conversationCount(), 0);
    auto store = await(container->readAsync(messageStoreProvider));
    EXPECT_TRUE(await(store->readAllAcrossConversations()).isEmpty());
}

TEST_F(ExternalFileImportTest, BytesThatAreNotUtf8AreReplaced)
{
    const ExternalImportResult result = run(writeFile("latin1.json",
        R"({"id":"c","messages":[{"content":"caf)"
        "\xE9"
        R"("}]})"));
    EXPECT_EQ(result.message, QStringLiteral("已自动导入 1 条消息"));
    EXPECT_EQ(messagesOf("c").first().content(), QStringLiteral("caf\uFFFD"));
}

TEST_F(ExternalFileImportTest, RepeatedTurnsAreAllStored)
{
    const QByteArray repeated = R"({"id":"c-again","messages":[
        {"role":"user","content":"继续","created_at":"2024-05-01T10:30:00Z"},
        {"role":"assistant","content":"好的","created_at":"2024-05-01T10:30:01Z"},
        {"role":"user","content":"继续","created_at":"2024-05-01T10:31:00Z"},
        {"role":"assistant","content":"好的","created_at":"2024-05-01T10:31:01Z"}]})";
    const QString path = writeFile("again.json", repeated);
    EXPECT_EQ(run(path).message, QStringLiteral("已自动导入 4 条消息"));
    EXPECT_EQ(messagesOf("c-again").size(), 4);
    run(path);
    EXPECT_EQ(messagesOf("c-again").size(), 4);
}

// The batch export of the conversation list: every conversation in it comes back as its own.
TEST_F(ExternalFileImportTest, ABatchExportImportsEveryConversation)
{
    const Conversation first = Conversation::create(QStringLiteral("b-1"), QStringLiteral("第一个"));
    const Conversation second = Conversation::create(QStringLiteral("b-2"), QStringLiteral("第二个"));
    const Conversation empty = Conversation::create(QStringLiteral("b-3"), QStringLiteral("空的"));
    const QByteArray bytes = renderBatchExport({ first, second, empty },
        { { "b-1",
              { storedMessage("m-1", "b-1", MessageRole::user, "一问"),
                  storedMessage("m-2", "b-1", MessageRole::assistant, "一答") } },
            { "b-2", { storedMessage("m-3", "b-2", MessageRole::user, "二问") } } });
    const QString path = writeFile("morrowick-conversations.json", bytes);

    EXPECT_EQ(run(path).message, QStringLiteral("已自动导入 2 个会话、3 条消息"));
    ASSERT_TRUE(conversation("b-1"));
    ASSERT_TRUE(conversation("b-2"));
    EXPECT_EQ(conversation("b-1")->title(), QStringLiteral("第一个"));
    EXPECT_EQ(conversation("b-2")->title(), QStringLiteral("第二个"));
    EXPECT_FALSE(conversation("b-3")); // nothing to import in it
    ASSERT_EQ(messagesOf("b-1").size(), 2);
    EXPECT_EQ(messagesOf("b-1")[1].content(), QStringLiteral("一答"));
    ASSERT_EQ(messagesOf("b-2").size(), 1);
    EXPECT_EQ(messagesOf("b-2")[0].content(), QStringLiteral("二问"));

    // A file of one conversation keeps its line; its message is already stored, so it adds none.
    const QByteArray single = renderBatchExport(
        { second }, { { "b-2", { storedMessage("m-3", "b-2", MessageRole::user, "二问") } } });
    EXPECT_EQ(run(writeFile("one.json", single)).message, QStringLiteral("已自动导入 0 条消息"));
}

// A large file must not freeze the window while it is read: the parse runs beside the event
// loop, which keeps turning meanwhile (here until the parse finds the file cut short, so that
// nothing but the parse is waited for).
TEST_F(ExternalFileImportTest, TheFileIsParsedOffTheWindowsThread)
{
    // The stores are open before the import starts.
    EXPECT_TRUE(messagesOf(QStringLiteral("c-big")).isEmpty());
    QByteArray messages;
    for (int i = 0; i < 40000; ++i)
        messages += R"({"role":"user","content":"一段足够长的问题文字，一段足够长的问题文字。"},)";
    const QString path = writeFile("big.json", R"({"id":"c-big","messages":[)" + messages);
    int turns = 0;
    // Counted from the backup on, the step right before the parse.
    container->overrideProvider(importBackupStepProvider, [&turns](di::Ref) -> ImportBackupStep {
        return [&turns](di::ProviderContainer*) -> QCoro::Task<void> {
            turns = 0;
            co_return;
        };
    });
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&turns] { ++turns; });
    timer.start();
    const ExternalImportResult result = run(path);
    timer.stop();
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("自动导入失败：不是合法的 JSON")))
        << result.message.toStdString();
    EXPECT_GT(turns, 20);
    EXPECT_TRUE(messagesOf(QStringLiteral("c-big")).isEmpty());
}

namespace {

// A session of the launch-path archive with `count` messages, the last one holding `last`.
QByteArray zipSession(int count, const QByteArray& last)
{
    QByteArray messages;
    for (int i = 0; i < count; ++i) {
        const QByteArray content = i + 1 == count ? last : "第 " + QByteArray::number(i) + " 条";
        messages += QByteArray(i > 0 ? "," : "") + R"({"id":"m)" + QByteArray::number(i)
            + R"(","role":"USER","inserted_at":)" + QByteArray::number(1714559400 + i)
            + R"(,"fragments":[{"type":"REQUEST","content":")" + content + R"("}]})";
    }
    return R"({"title":"会话","messages":[)" + messages + "]}";
}

} // namespace

// An import that the store stops part-way says how many messages it kept, and keeps them; one
// stopped before it stored anything says that the import failed, as before.
TEST_F(ExternalFileImportTest, AFailurePartWaySaysWhatWasKept)
{
    const QByteArray refused = "写不进去";
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString expectedStart;
        // Conversation and the messages it keeps.
        QString kept;
        int keptRows;
    };
    const QList<Case> cases {
        { "json batch whose second conversation fails", QStringLiteral("batch.json"),
            R"([{"id":"c-a","messages":[{"id":"1","role":"user","content":"一"},{"id":"2","role":"assistant","content":"二"}]},
                {"id":"c-b","messages":[{"id":"3","role":"user","content":")"
                + refused + R"("}]}])",
            QStringLiteral("已导入 2 条消息后失败："), QStringLiteral("c-a"), 2 },
        { "json whose first message fails", QStringLiteral("one.json"),
            R"({"id":"c-c","messages":[{"id":"1","role":"user","content":")" + refused
                + R"("},{"id":"2","role":"assistant","content":"二"}]})",
            QStringLiteral("自动导入失败："), QStringLiteral("c-c"), 0 },
        { "zip whose second group fails", QStringLiteral("two.zip"),
            buildZip({ { "chat_session_index.json", R"([{"id":"s-a"},{"id":"s-b"}])" },
                { "chat_sessions/s-a.json", zipSession(1000, "最后一条") },
                { "chat_sessions/s-b.json", zipSession(3, refused) } }),
            QStringLiteral("已导入 1000 条消息后失败："), QStringLiteral("s-a"), 1000 },
        { "zip whose first group fails", QStringLiteral("one.zip"),
            buildZip({ { "chat_sessions/s-c.json", zipSession(3, refused) } }),
            QStringLiteral("自动导入失败："), QStringLiteral("s-c"), 0 },
    };
    // The store refuses one message, as a full disk would.
    EXPECT_TRUE(messagesOf(QStringLiteral("c-a")).isEmpty());
    const std::shared_ptr<Database> database = await(container->readAsync(databaseProvider));
    await(database->execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON chat_messages "
                       "WHEN NEW.content = '写不进去' BEGIN SELECT RAISE(ABORT, '磁盘已满'); END")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExternalImportResult result = run(writeFile(c.file, c.bytes));
        EXPECT_TRUE(result.message.startsWith(c.expectedStart)) << result.message.toStdString();
        EXPECT_TRUE(result.message.endsWith(QStringLiteral("磁盘已满"))) << result.message.toStdString();
        EXPECT_EQ(messagesOf(c.kept).size(), c.keptRows);
    }
}
