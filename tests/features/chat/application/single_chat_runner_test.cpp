/*
 * Runs whole single-chat turns against a fake AI provider, mainly to check what happens when the
 * service refuses a request. A test queues one scripted stream for each request it expects, calls
 * run, and compares the notice, the requests the provider received and the rows left in the
 * message store. A refusal leads to one retry with the refused features switched off; if the same
 * refusal comes back, the error leaves run as an exception. The last test covers the path helpers
 * and needs no turn.
 */
#include "ai/ai_request_error.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/context_assembler.h"
#include "features/chat/application/single_chat_runner.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/fake_ai_provider.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace single_chat_runner_test {

namespace {

const QString kDevice = QStringLiteral("dev-test");
const QString kConv = QStringLiteral("conv-1");

// Builds the 400 error with which the service turns a request down. The tests vary only its text,
// and the runner's fallback follows from that text: "image input is not supported" costs the turn
// its image, while "invalid parameter" names no feature and switches all of them off.
AiRequestError refusal(const char* message)
{
    return AiRequestError::badResponse(400, Json(message));
}

class SingleChatRunnerTest : public ::testing::Test {
protected:
    // The database is set up first because every store below is resolved from the container. The
    // conversation row is written before any turn runs.
    void SetUp() override
    {
        useTestDatabase(container, db, deletionLog, kDevice);
        messages = await(container.readAsync(messageStoreProvider));
        conversations = await(container.readAsync(conversationStoreProvider));
        auto memories = await(container.readAsync(memoryStoreProvider));
        auto views = await(container.readAsync(compactionViewStoreProvider));
        auto repository = await(container.readAsync(settingsRepositoryProvider));
        auto assembler
            = std::make_shared<ContextAssembler>(messages, conversations, memories, views, repository);
        runner = std::make_unique<SingleChatRunner>(
            messages, conversations, memories, repository, assembler, PlatformComplianceConfig {});
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
        // Records what the runner reports. Each notice is appended, so the size of fallbacks is
        // the number of fallbacks, while lastDisabled holds only the set from the latest one.
        callbacks.onFeatureFallback = [this](const QString& notice, const QSet<QString>& disabled,
                                          std::optional<bool>, std::optional<bool>) {
            fallbacks.append(notice);
            lastDisabled = disabled;
        };
    }

    // Runs one turn to its end; a turn that fails throws its AiRequestError from here. Thinking
    // and search are on by default, so that a refusal has something to switch off.
    SingleChatResult run(
        const QString& text, QStringList paths = {}, bool thinking = true, bool search = true)
    {
        // SendRequest takes search before thinking, the reverse of this method's parameters. Both
        // are bool, so swapping them would compile without complaint.
        SendRequest request { kConv, text, paths, search, thinking, kDevice, {} };
        return await(runner->run(provider, token, request, QStringLiteral("deepseek-flash"),
            ConversationSettings::forNew(kConv), callbacks));
    }

    QList<ChatMessage> rows() { return await(messages->readAll(kConv)); }

    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    di::ProviderContainer container;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ConversationStore> conversations;
    std::unique_ptr<SingleChatRunner> runner;
    // Hands out the queued streams in order, the first to the original request and the second to
    // the retry.
    std::shared_ptr<FakeAiProvider> provider = std::make_shared<FakeAiProvider>();
    std::shared_ptr<ChatCancelToken> token = std::make_shared<ChatCancelToken>();
    SingleChatCallbacks callbacks;
    QStringList fallbacks;
    QSet<QString> lastDisabled;
};

TEST_F(SingleChatRunnerTest, AnUnrecognisedParameterErrorRetriesOnceWithoutEveryFeature)
{
    // The mixed case shows that the error text is matched without regard to case.
    provider->enqueueStream()->fail(refusal("Bad PaRaMeTeR in request"));
    provider->enqueueStream()->answer(QStringLiteral("好")).finish();

    const SingleChatResult result = run(QStringLiteral("你好"), {});

    EXPECT_EQ(result.notice,
        QStringLiteral("无法识别服务端拒绝的具体功能，本次已关闭深度思考/联网搜索、不提交文件/"
                       "图片后重试（仅本次，未更改设置）"));
    // Only the switches that were on are reported. The notice also speaks of files and images, but
    // none were sent and the set has no entry for them.
    EXPECT_EQ(lastDisabled, (QSet<QString> { QStringLiteral("thinking"), QStringLiteral("search") }));
    // Has to stop the test on failure, since the next lines index the second call.
    ASSERT_EQ(provider->streamCalls().size(), 2);
    EXPECT_FALSE(provider->streamCalls()[1].options.thinking);
    EXPECT_FALSE(provider->streamCalls()[1].options.webSearch);
    // One question and one reply: the retry does not store the question a second time.
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(SingleChatRunnerTest, TheSameErrorAfterTheGenericRetryEndsTheTurn)
{
    provider->enqueueStream()->fail(refusal("invalid parameter"));
    provider->enqueueStream()->fail(refusal("invalid parameter"));

    // The generic retry has already switched everything off, so nothing is left to try and the
    // second refusal reaches the caller.
    EXPECT_THROW(run(QStringLiteral("你好")), AiRequestError);
    EXPECT_EQ(provider->streamCalls().size(), 2);
    // The question outlives the failed turn, and no assistant row is written for it.
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].role(), MessageRole::user);
}

TEST_F(SingleChatRunnerTest, ASecondThinkingRefusalIsNotRetried)
{
    // This text names the feature, so the first refusal switches thinking off. The second blames
    // it again although the retry went without it, and another attempt would change nothing.
    provider->enqueueStream()->fail(refusal("thinking is not supported"));
    provider->enqueueStream()->fail(refusal("thinking is not supported"));

    EXPECT_THROW(run(QStringLiteral("你好")), AiRequestError);
    EXPECT_EQ(provider->streamCalls().size(), 2);
    // Only the first refusal led to a fallback; the second is thrown and not reported as a notice.
    EXPECT_EQ(fallbacks.size(), 1);
}

TEST_F(SingleChatRunnerTest, ARefusedImageIsDroppedFromTheRequestButKeptInTheRow)
{
    // A Windows path with an upper-case extension, so the turn also depends on the image being
    // recognised regardless of case.
    const QString path = QStringLiteral("C:\\图片\\猫.PNG");
    provider->enqueueStream()->fail(refusal("image input is not supported"));
    provider->enqueueStream()->answer(QStringLiteral("看不到图")).finish();

    const SingleChatResult result = run(QStringLiteral("看图"), { path });

    EXPECT_EQ(result.notice, QStringLiteral("当前模型不支持识别图片，已移除图片后重试"));
    ASSERT_EQ(provider->streamCalls().size(), 2);
    // The request carries the id the provider gave the uploaded file, not the local path.
    EXPECT_EQ(provider->streamCalls()[0].messages.last().attachments,
        QStringList { QStringLiteral("fake-file-1") });
    EXPECT_TRUE(provider->streamCalls()[1].messages.last().attachments.isEmpty());
    // A refusal that names images costs only the image; thinking stays on for the retry.
    EXPECT_TRUE(provider->streamCalls()[1].options.thinking);
    // The stored question keeps the attachment the retry left out, with both the uploaded id and
    // the original local path.
    const ChatMessage user = rows().first();
    ASSERT_EQ(user.attachments().size(), 1);
    EXPECT_EQ(user.attachments()[0].type(), QStringLiteral("image"));
    EXPECT_EQ(user.attachments()[0].location(), QStringLiteral("fake-file-1"));
    EXPECT_EQ(user.attachments()[0].localPath(), path);
}

TEST_F(SingleChatRunnerTest, AnEndedReplyWithoutTextStillWritesAnEmptyRow)
{
    // The stream ends normally without any text. That is not an error: there is no notice, and the
    // turn still gets its assistant row.
    provider->enqueueStream()->finish();
    EXPECT_FALSE(run(QStringLiteral("你好")).notice.has_value());
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[1].content(), QString());
    EXPECT_EQ(rows()[1].role(), MessageRole::assistant);
}

TEST_F(SingleChatRunnerTest, PathsAreSortedIntoImagesAndFiles)
{
    EXPECT_TRUE(SingleChatRunner::isImagePath(QStringLiteral("/a/b.JPEG")));
    EXPECT_TRUE(SingleChatRunner::isImagePath(QStringLiteral("x.heic")));
    EXPECT_FALSE(SingleChatRunner::isImagePath(QStringLiteral("/a/README")));
    // The dot belongs to a directory, so only the last path component may decide the extension.
    EXPECT_FALSE(SingleChatRunner::isImagePath(QStringLiteral("/a.png/notes")));
    // Backslashes and slashes both separate components, whatever platform the test runs on.
    EXPECT_EQ(SingleChatRunner::fileNameOf(QStringLiteral("D:\\docs\\报告.pdf")), QStringLiteral("报告.pdf"));
    EXPECT_EQ(SingleChatRunner::fileNameOf(QStringLiteral("/home/u/报告.pdf")), QStringLiteral("报告.pdf"));
}

} // namespace

} // namespace single_chat_runner_test
