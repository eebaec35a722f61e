/*
 * Runs the compression of a conversation against a local AI server and checks the stored view, the
 * text shown and the token estimates. The fixture's handler answers three kinds of request on one
 * path: streamed chat, summary calls, which it numbers and can make fail, and other plain
 * completions. A test seeds messages through the store, calls the controller and reads the result
 * back from the stores. Compression writes a view beside the messages and leaves the rows alone,
 * which is why undo can restore everything. The last test follows that view into the next chat
 * request.
 */
#include "ai/context/context_compressor.h"
#include "ai/context/token_estimator.h"
#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/compression_markers.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/application/compression_controller.h"
#include "providers/ai_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"

#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace compression_controller_test {

namespace {

const QString kDevice = QStringLiteral("dev-test");
const QString kConv = QStringLiteral("conv-1");
const QString kOther = QStringLiteral("conv-2");
const QString kPath = QStringLiteral("/chat/completions");

// Assumes at least one message whose content is a string; get() throws on another type, such as a
// list of content parts.
QString firstContent(const LocalAiRequest& request)
{
    const Json body = request.json();
    return QString::fromStdString(body["messages"][0]["content"].get<std::string>());
}

// Summary calls share their path with the chat, so they are told apart by not being streamed and
// by the opening words of the prompt. If that prompt is reworded, this must follow, or
// summaryCalls stays at 0.
bool isSummaryCall(const LocalAiRequest& request)
{
    return !request.isStreamed()
        && firstContent(request).startsWith(QStringLiteral("你是一个上下文压缩助手"));
}

// Ids are built from the conversation and the index, so index 3 in conv-1 is "conv-1-m3"; some
// tests write such ids out by hand. The clock decides how a second insert under the same id is
// merged, which the conflict test relies on.
ChatMessage message(const QString& conversationId, int i, const QString& content, MessageRole role,
    const VectorClock& clock = VectorClock().tick(kDevice))
{
    ChatMessage::Fields f;
    f.id = QStringLiteral("%1-m%2").arg(conversationId).arg(i);
    f.conversationId = conversationId;
    f.role = role;
    f.content = content;
    // 600000 ms places messages ten minutes apart from a fixed start, so they sort by index and
    // results do not depend on when the test runs.
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(i) * 600000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kDevice;
    f.versionVector = clock;
    return ChatMessage(f);
}

class CompressionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // Another path gets std::nullopt, meaning no answer from this handler. Streamed requests
        // are dealt with first, so the prompt is inspected only for plain ones.
        server.setHandler([this](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != kPath)
                return std::nullopt;
            if (request.isStreamed()) {
                return LocalAiResponse::events(
                    { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, "好的")) },
                        { LocalAiServer::done() } });
            }
            if (isSummaryCall(request)) {
                // Counted before the failure switch is looked at, so failed calls count too. The
                // number goes into the summary text, which shows later whose answer reached the
                // view: "摘要4" can only come from the fourth call.
                ++summaryCalls;
                if (summaryFailure)
                    return LocalAiResponse::json(Json::parse(R"({"error":{"message":"server down"}})"), 500);
                return LocalAiResponse::json(
                    LocalAiServer::completion(QStringLiteral("摘要%1").arg(summaryCalls)));
            }
            return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
        });
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, kDevice);
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), {} };
        });
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-one"), QString() }));
        messages = await(container->readAsync(messageStoreProvider));
        views = await(container->readAsync(compactionViewStoreProvider));
        conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("压缩"))));
    }

    // Lets go of both controllers while the container, the stores and the server they use still
    // exist.
    void TearDown() override
    {
        handle.reset();
        chat.reset();
    }

    // Created on first use and then kept, so a test can seed data or connect to its signals first,
    // and later calls read the state of the same controller.
    CompressionController& controller()
    {
        if (!handle)
            handle = container->get(compressionControllerProvider, kConv);
        return *handle;
    }

    // `count` messages of `length` characters, alternating user and assistant.
    QList<ChatMessage> seed(int count, int length)
    {
        QList<ChatMessage> list;
        for (int i = 0; i < count; ++i) {
            // The numbered prefix makes each content distinct, and left() trims the total to
            // exactly `length` characters: for 300, "第7条" plus 300 letters is 303, cut to 300.
            // Distinct contents let a later test recognise single messages in a request.
            const QString content
                = (QStringLiteral("第%1条").arg(i) + QString(length, QLatin1Char('x'))).left(length);
            list.append(message(kConv, i, content, i % 2 ? MessageRole::assistant : MessageRole::user));
        }
        for (const ChatMessage& m : list)
            await(messages->insertOrMerge(m));
        return list;
    }

    QList<ChatMessage> stored() { return await(messages->readAll(kConv)); }
    std::optional<CompactionView> storedView() { return await(views->get(kConv)); }

    // Declared first and so destroyed last, after the container and the controllers that may still
    // talk to it.
    LocalAiServer server;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<CompactionViewStore> views;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<CompressionController> handle;
    std::shared_ptr<ChatController> chat;
    int summaryCalls = 0;
    bool summaryFailure = false;
};

TEST_F(CompressionControllerTest, CompressesASmallConversationAndSaysHowMuchItSaved)
{
    seed(20, 300);
    QList<CompressionState> states;
    // Connected before compressNow(), as the first state, with compressing set and no message yet,
    // would otherwise be missed.
    QObject::connect(&controller(), &CompressionController::stateChanged,
        [&states](const CompressionState& state) { states.append(state); });

    const QString text = await(controller().compressNow());

    const std::optional<CompactionView> view = storedView();
    ASSERT_TRUE(view.has_value()) << text.toStdString();
    EXPECT_EQ(view->summary(), "摘要1");
    EXPECT_EQ(view->deviceId(), kDevice);
    EXPECT_EQ(view->foldedCount(), 5);
    EXPECT_EQ(view->excerptCount(), 5);
    // Both figures are recomputed from the stored rows, the second after applying the view to
    // them. The controller's text has to agree with the store, not merely with itself.
    const qint64 before = TokenEstimator::estimateMessages(stored());
    const qint64 after = TokenEstimator::estimateMessages(view->materialize(stored()));
    ASSERT_LT(after, before);
    EXPECT_EQ(text.toStdString(),
        QStringLiteral(
            "压缩完成：%1 → %2 tokens（省 %3） · 折叠 5 条 / 截成片段 5 条 · 原样保留最新 3 条、最老 2 "
            "条。原文全部保留，可随时撤销。")
            .arg(before)
            .arg(after)
            .arg(before - after)
            .toStdString());
    EXPECT_FALSE(text.contains("记忆点"));

    // One non-streamed summary call, as the compressor asks for it.
    ASSERT_EQ(summaryCalls, 1);
    const Json request = server.requestsTo(kPath).first().json();
    EXPECT_DOUBLE_EQ(request["temperature"].get<double>(), 0.3);
    EXPECT_EQ(request["messages"].size(), 1u);

    // A lower bound, because progress may be reported in between. The first state and the final
    // one are what is fixed.
    ASSERT_GE(states.size(), 2);
    EXPECT_TRUE(states.first().compressing);
    EXPECT_FALSE(states.first().message.has_value());
    EXPECT_FALSE(controller().state().compressing);
    EXPECT_EQ(controller().state().message, text);
    EXPECT_EQ(controller().state().estimatedTokens, after);
    EXPECT_EQ(await(controller().estimateTokens()), after);
}

TEST_F(CompressionControllerTest, ALongConversationIsSummarisedInChunksThenMerged)
{
    // 60 messages of 3000 characters: 29 folded or excerpted ones make three chunks.
    seed(60, 3000);
    // Three chunk summaries and one merge make the four calls expected below, and the view must
    // hold the merge's answer. The numbers kept whole are 9 newest and 6 oldest of 60, the same
    // shares, 15% and 10%, as the 3 and 2 of 20 in the test above.
    const QString text = await(controller().compressNow());
    const std::optional<CompactionView> view = storedView();
    ASSERT_TRUE(view.has_value()) << text.toStdString();
    EXPECT_EQ(summaryCalls, 4);
    EXPECT_EQ(view->summary(), "摘要4");
    EXPECT_EQ(view->foldedCount(), 15);
    EXPECT_EQ(view->excerptCount(), 14);
    EXPECT_TRUE(text.contains(" · 折叠 15 条 / 截成片段 14 条 · 原样保留最新 9 条、最老 6 条。"))
        << text.toStdString();
    const QList<LocalAiRequest> calls = server.requestsTo(kPath);
    EXPECT_TRUE(firstContent(calls.last()).contains("（第 1 层归并）"));
}

TEST_F(CompressionControllerTest, APendingConflictAnywhereRefusesBeforeAnyCall)
{
    seed(20, 300);
    await(conversations->upsert(Conversation::create(kOther, QStringLiteral("别处"))));
    // Two inserts under the id conv-2-m1, with clocks ticked by different devices. Neither clock
    // includes the other, so the store cannot pick a winner and records a conflict. It lies in
    // another conversation than the one being compressed, and still has to block it.
    await(messages->insertOrMerge(
        message(kOther, 1, QStringLiteral("mine"), MessageRole::user, VectorClock().tick(kDevice))));
    await(messages->insertOrMerge(message(
        kOther, 1, QStringLiteral("theirs"), MessageRole::user, VectorClock().tick(QStringLiteral("peer")))));
    ASSERT_EQ(await(messages->readConflicts()).size(), 1);

    const QString text = await(controller().compressNow());
    EXPECT_EQ(text, "有 1 处冲突尚未裁决，请先在顶部横幅里整体裁决，再压缩。");
    EXPECT_EQ(controller().state().message, text);
    EXPECT_FALSE(controller().state().compressing);
    EXPECT_EQ(summaryCalls, 0);
    EXPECT_FALSE(storedView().has_value());
}

TEST_F(CompressionControllerTest, AFailedSummaryCallKeepsTheEarlierView)
{
    seed(20, 300);
    const CompactionView earlier
        = CompactionView::create(kConv, kDevice, {}, { "conv-1-m3" }, CompressionLevel::light, "旧");
    await(views->save(earlier));
    // Makes the handler answer summary calls with a 500. The controller is expected to turn that
    // into a returned text instead of letting an exception out of await().
    summaryFailure = true;
    const QString text = await(controller().compressNow());
    EXPECT_TRUE(text.startsWith("压缩失败：")) << text.toStdString();
    // "压缩失败：" is five characters long, so a longer text proves that a reason follows it.
    EXPECT_GT(text.size(), 5);
    EXPECT_EQ(controller().state().message, text);
    EXPECT_FALSE(controller().state().compressing);
    ASSERT_TRUE(storedView().has_value());
    // Comparing ids shows that the very same view is still there, not a new one with similar
    // content.
    EXPECT_EQ(storedView()->viewId(), earlier.viewId());
}

TEST_F(CompressionControllerTest, ASkippedCompressionLeavesTheViewAndCountsTheFullHistory)
{
    // Five messages are one short of the minimum of six, so the controller stops before asking for
    // a summary.
    const QList<ChatMessage> list = seed(5, 300);
    const CompactionView earlier
        = CompactionView::create(kConv, kDevice, {}, { "conv-1-m1" }, CompressionLevel::light, "旧");
    await(views->save(earlier));
    const QString text = await(controller().compressNow());
    EXPECT_EQ(text, "消息只有 5 条，还不足以压缩（至少 6 条）");
    // The estimate covers the full list although an earlier view is stored: a skipped run does not
    // apply that view to its count.
    EXPECT_EQ(controller().state().estimatedTokens, TokenEstimator::estimateMessages(list));
    EXPECT_EQ(storedView()->viewId(), earlier.viewId());
    EXPECT_EQ(summaryCalls, 0);
}

// The undo leaves an empty view in place of the compression (a write a sync carries, where a
// removed row would come back from the other device): it folds and shortens nothing.
TEST_F(CompressionControllerTest, UndoEmptiesTheViewAndMeasuresTheFullHistory)
{
    const QList<ChatMessage> list = seed(20, 300);
    await(controller().compressNow());
    ASSERT_TRUE(storedView().has_value());
    // Kept so that the view written by the undo can be told from the one it replaces.
    const QString compressed = storedView()->viewId();
    auto liveView = container->get(compactionViewProvider, kConv);
    // Waits until the live value has delivered the compressed view, so the undo happens while
    // something is already watching it.
    ASSERT_TRUE(waitUntil([&] { return liveView->hasValue() && liveView->value().has_value(); }));

    EXPECT_EQ(await(controller().undo()), "已撤销压缩，全部原文已恢复");
    ASSERT_TRUE(storedView().has_value());
    EXPECT_TRUE(storedView()->isEmpty());
    EXPECT_NE(storedView()->viewId(), compressed);
    EXPECT_EQ(storedView()->deviceId(), kDevice);
    EXPECT_EQ(controller().state().estimatedTokens, TokenEstimator::estimateMessages(list));
    // The message rows never changed.
    EXPECT_EQ(stored().size(), 20);
    auto reread = container->get(compactionViewProvider, kConv);
    // Waits for a value, not for an empty one. The first value read after the undo must already be
    // the emptied view; a stale one fails the checks below.
    ASSERT_TRUE(waitUntil([&] { return reread->hasValue(); }));
    ASSERT_TRUE(reread->value().has_value());
    EXPECT_TRUE(reread->value()->isEmpty());
}

TEST_F(CompressionControllerTest, SavingSettingsRefreshesTheSharedValue)
{
    const ConversationSettings changed
        = ConversationSettings::forNew(kConv).copyWith({ .compressionLevel = 2, .keepRecentRatio = 0.3 });
    await(controller().saveSettings(changed));
    EXPECT_EQ(await(conversations->getSettings(kConv)).compressionLevel(), 2);
    // Read through the provider as well as the store: a save that reached the database but left
    // the shared value old would pass the check above and fail here.
    const ConversationSettings shared = await(firstValue(container->get(settingsProvider, kConv)));
    EXPECT_EQ(shared.compressionLevel(), 2);
    EXPECT_DOUBLE_EQ(shared.keepRecentRatio(), 0.3);
}

TEST_F(CompressionControllerTest, TheNextSendCarriesTheCompressedContext)
{
    const QList<ChatMessage> list = seed(20, 300);
    await(controller().compressNow());
    const std::optional<CompactionView> view = storedView();
    ASSERT_TRUE(view.has_value());

    chat = container->get(chatControllerProvider, kConv);
    await(chat->send(QStringLiteral("继续"), {}, false, false));
    QList<LocalAiRequest> sends;
    // Summary calls went to the same path earlier, so the streamed flag picks out the actual chat
    // request.
    for (const LocalAiRequest& request : server.requestsTo(kPath))
        if (request.isStreamed())
            sends.append(request);
    ASSERT_EQ(sends.size(), 1);
    const Json body = sends.first().json();
    QStringList contents;
    for (const Json& m : body["messages"])
        contents.append(QString::fromStdString(m["content"].get<std::string>()));
    const QString all = contents.join(QStringLiteral("\n"));
    EXPECT_TRUE(contents.contains(CompressionMarkers::wrap(QStringLiteral("摘要1")))) << all.toStdString();
    // Folded messages are gone; excerpted ones show their excerpt; the newest stay whole.
    for (const QString& id : view->foldedIds()) {
        // Matches whole contents, not ids, since a request carries no ids. This works because
        // seed() gives each message a different text.
        for (const ChatMessage& m : list)
            if (m.id() == id)
                EXPECT_FALSE(contents.contains(m.content())) << id.toStdString();
    }
    // contains() on a QStringList compares entire elements, so the excerpt must be a message's
    // full content, not a part of a longer one.
    EXPECT_TRUE(contents.contains(view->excerpts().first().second));
    EXPECT_TRUE(contents.contains(list.last().content()));
    EXPECT_EQ(contents.last(), "继续");
}

} // namespace

} // namespace compression_controller_test
