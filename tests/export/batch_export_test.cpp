/*
 * Exports chosen conversations from a real database to one JSON file and checks the file, the
 * returned count and path, and the save dialogs that were asked for. The fixture swaps the clock,
 * the dialogs and three providers for its own, so the export runs through the container's stores
 * without a user. A test seeds conversations, queues an answer for the save dialog, runs the
 * export and then reads the file or the recorded requests. The clock and the dialogs are
 * process-wide and have to be put back after each test.
 */
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "export/batch_export.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

class BatchExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(std::make_shared<ManualClock>(utc("2026-03-03T02:00:00Z").toMSecsSinceEpoch()));
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
        container = std::make_unique<di::ProviderContainer>();
        // The stores and the test share this one open database, so what seed writes is what the
        // export reads.
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            co_return LocalIdentity { QStringLiteral("dev-a"), QStringLiteral("Test") };
        });
        // Hands out a plain pointer to a fixture member. The container does not own it and must be
        // gone before the fixture is.
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
    }
    void TearDown() override
    {
        // The container goes first, while the database, the deletion log and the replaced
        // instances that its providers may use are still there.
        container.reset();
        FileDialogs::setInstance(nullptr);
        Clock::setInstance(nullptr);
    }

    // Stores the conversation and then its messages, numbered from 1: the first text of `c2` gets
    // the id `c2-m1` and the time 00:00:01, the second `c2-m2` and 00:00:02. A text starting with
    // `sys:` becomes a system message and keeps that prefix in its content.
    void seed(const QString& id, const QString& title, const QStringList& texts)
    {
        auto conversations = await(container->readAsync(conversationStoreProvider));
        auto messages = await(container->readAsync(messageStoreProvider));
        await(conversations->upsert(Conversation(Conversation::Fields { .id = id,
            .title = title,
            .createdAt = utc("2026-03-01T00:00:00Z"),
            .updatedAt = utc("2026-03-02T00:00:00Z") })));
        int n = 0;
        for (const QString& text : texts) {
            ChatMessage::CreateOptions options;
            options.createdAt = utc("2026-03-01T00:00:00Z").addSecs(++n);
            options.id = id + QStringLiteral("-m") + QString::number(n);
            const MessageRole role
                = text.startsWith(QStringLiteral("sys:")) ? MessageRole::system : MessageRole::user;
            await(messages->insertOrMerge(
                ChatMessage::create(text, id, QStringLiteral("dev-a"), role, options)));
        }
    }

    QString outPath() const { return QDir(TestHomeListener::home()).filePath(QStringLiteral("out.json")); }

    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    // Declared last, so it is also destroyed before the members its providers refer to.
    std::unique_ptr<di::ProviderContainer> container;
};

TEST_F(BatchExportTest, WritesSelectionInGivenOrderWithoutDeletedOrSystemMessages)
{
    // Each conversation holds one message to keep and one to leave out: a system message here, a
    // deleted one in `c2`.
    seed(QStringLiteral("c1"), QStringLiteral("一"), { QStringLiteral("a"), QStringLiteral("sys:hidden") });
    seed(QStringLiteral("c2"), QStringLiteral("二"), { QStringLiteral("b"), QStringLiteral("gone") });
    auto messages = await(container->readAsync(messageStoreProvider));
    // `c2-m2` is the text `gone`, by the numbering in seed.
    ASSERT_TRUE(await(
        messages->deleteSingle(QStringLiteral("c2"), QStringLiteral("c2-m2"), QStringLiteral("dev-a"))));
    dialogs->saveAnswers.push_back({ outPath(), false });

    // The ids are given in the reverse of the seeding order, so a result sorted by id or by
    // insertion would fail. The unknown id in the middle is skipped and not counted, hence 2 and
    // not 3.
    const BatchExportResult result = await(exportConversationsByIds(
        container.get(), { QStringLiteral("c2"), QStringLiteral("missing"), QStringLiteral("c1") }));
    EXPECT_EQ(result.count, 2);
    ASSERT_TRUE(result.path);
    EXPECT_EQ(*result.path, outPath());
    ASSERT_EQ(dialogs->saveRequests.size(), 1);
    EXPECT_EQ(dialogs->saveRequests[0].title, QStringLiteral("导出所选会话"));
    EXPECT_EQ(dialogs->saveRequests[0].fileName, QStringLiteral("morrowick-conversations.json"));
    EXPECT_EQ(dialogs->saveRequests[0].extensions, QStringList { QStringLiteral("json") });

    QFile file(outPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // These three bytes are the UTF-8 byte order mark, which must not precede the JSON.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    const Json items = Json::parse(bytes.toStdString());
    // The items are indexed below, so a wrong size has to end the test here.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["conversation_id"], "c2");
    EXPECT_EQ(items[1]["conversation_id"], "c1");
    EXPECT_EQ(items[0]["message_count"], 1);
    EXPECT_EQ(items[0]["messages"][0]["content"], "b");
    EXPECT_EQ(items[1]["message_count"], 1);
    EXPECT_EQ(items[1]["messages"][0]["content"], "a");
    // Looks at the raw bytes, because the parsed value no longer shows the indentation or the line
    // breaks.
    EXPECT_TRUE(bytes.contains("\n  {\n    \"conversation_id\": \"c2\",\n"));
}

TEST_F(BatchExportTest, EmptySelectionStillAsksAndWritesEmptyArray)
{
    // The only id matches nothing, yet the dialog is still shown and a file is still written.
    dialogs->saveAnswers.push_back({ outPath(), false });
    const BatchExportResult result
        = await(exportConversationsByIds(container.get(), { QStringLiteral("nope") }));
    EXPECT_EQ(result.count, 0);
    QFile file(outPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[]"));
}

TEST_F(BatchExportTest, RefusedFilterRetriesWithoutItAndCancelGivesNoPath)
{
    // Queues a refusal of the file type filter. One answer leads to two requests: the export asks
    // again with the same title but no extensions, and without a path from that second dialog the
    // result has none either.
    dialogs->saveAnswers.push_back({ std::nullopt, true });
    const BatchExportResult cancelled = await(exportConversationsByIds(container.get(), {}));
    EXPECT_FALSE(cancelled.path);
    ASSERT_EQ(dialogs->saveRequests.size(), 2);
    EXPECT_TRUE(dialogs->saveRequests[1].extensions.isEmpty());
    EXPECT_EQ(dialogs->saveRequests[1].title, QStringLiteral("导出所选会话"));
}

TEST_F(BatchExportTest, WriteFailureIsRaisedNotRetried)
{
    // The folder does not exist, so the file cannot be opened. The single request shows that a
    // second dialog belongs to a refused filter and not to a failed write.
    dialogs->saveAnswers.push_back({ QStringLiteral("/nonexistent-dir/x/out.json"), false });
    EXPECT_THROW(await(exportConversationsByIds(container.get(), {})), FileWriteError);
    EXPECT_EQ(dialogs->saveRequests.size(), 1);
}

} // namespace
