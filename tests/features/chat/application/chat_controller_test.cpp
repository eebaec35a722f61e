/*
 * Runs ChatController against a local AI server and a test database, then checks the stored rows,
 * the published state and the requests that were sent. The fixture builds a provider container
 * whose overrides point the AI client at that server; a test saves a key with configure(), creates
 * the conversation, queues replies and sends. Queued replies are used up in order, one for each
 * chat request. The controller is created on first use, so provider overrides and changed fixture
 * settings have to come before that. Tests that look at a reply in progress keep the send task,
 * wait for a state and await the task at the end.
 */
#include "ai/citation_codec.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"
#include "sync/sync_policy.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

const QString kDevice = QStringLiteral("dev-test");
const QString kConv = QStringLiteral("conv-1");
const QString kPath = QStringLiteral("/chat/completions");

Json body(const char* text)
{
    return Json::parse(text);
}

// Builds a complete stream: the given events in order, then the done marker. Tests that need an
// unfinished reply use LocalAiResponse::streamed instead.
LocalAiResponse reply(QList<Json> events)
{
    QList<LocalAiResponse::Step> steps;
    for (const Json& event : events)
        steps.append({ LocalAiServer::event(event) });
    steps.append({ LocalAiServer::done() });
    return LocalAiResponse::events(steps);
}

// A delta with answer text and no reasoning; deltaEvent takes the reasoning first and the answer
// second.
Json answer(const QString& text)
{
    return LocalAiServer::deltaEvent(std::nullopt, text);
}

Json reasoning(const QString& text)
{
    return LocalAiServer::deltaEvent(text, std::nullopt);
}

// Counts rounds and says every second one is due.
class CountingSyncService : public CosSyncService {
public:
    CountingSyncService()
        : CosSyncService(nullptr, nullptr, {})
    {
    }
    QCoro::Task<bool> tickRound() override
    {
        // Counting comes before the test for even numbers, so the first call gives false, the
        // second true, the third false again.
        ++rounds;
        co_return rounds % 2 == 0;
    }
    int rounds = 0;
};

// Notes which sync operations are started, in order, and does no real work. The upload succeeds,
// while the sync fails after it was noted, which lets a test check that such a failure stays out
// of the chat state.
class RecordingCoordinator : public CosSyncCoordinator {
public:
    RecordingCoordinator()
        : CosSyncCoordinator(nullptr)
    {
    }
    QCoro::Task<void> uploadSnapshot() override
    {
        calls.append(QStringLiteral("upload"));
        co_return;
    }
    QCoro::Task<MergeReport> syncLatestSnapshots() override
    {
        calls.append(QStringLiteral("sync"));
        // Thrown inside a coroutine, so the exception is kept in the task and surfaces where the
        // task is awaited.
        throw std::runtime_error("offline");
        // Not reached, but it makes this function a coroutine. Without it the exception would
        // leave the call itself instead of the returned task.
        co_return MergeReport {};
    }
    QStringList calls;
};

// Owns everything a test touches. The provider overrides and the state connection capture this
// fixture, so its members must outlive the container's and the controller's use of them.
class ChatControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the server can't start, the fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(server.start());
        // Answers the non-streamed calls to the chat path with a low importance score. Streamed
        // requests and other paths get nullopt here, so this handler doesn't stand in for a reply
        // the test has queued.
        server.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != kPath || request.isStreamed())
                return std::nullopt;
            return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
        });
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, kDevice);
        // The lambda reads the timeouts when the provider is evaluated, not now. A test can
        // therefore change them at its start, before configure().
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), timeouts };
        });
        // Read late in the same way, which is how the consent test switches its rule on after
        // SetUp has run.
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
    }

    // Releases the controller while the states list still exists. Members are destroyed in reverse
    // order, so states would otherwise go before the handle, and a late stateChanged would append
    // to a destroyed list.
    void TearDown() override { controllerHandle.reset(); }

    // With the default empty base URL, requests go to the address from the environment override.
    // Calling this again within a test replaces the saved key.
    void configure(const QString& key = QStringLiteral("sk-one"), const QString& baseUrl = QString())
    {
        await(saveApiService(container.get(), AiServiceConfig { baseUrl, key, QString() }));
    }

    std::shared_ptr<SettingsRepository> repository()
    {
        return await(container->readAsync(settingsRepositoryProvider));
    }
    std::shared_ptr<MessageStore> messageStore() { return await(container->readAsync(messageStoreProvider)); }
    std::shared_ptr<ConversationStore> conversationStore()
    {
        return await(container->readAsync(conversationStoreProvider));
    }

    void createConversation()
    {
        await(conversationStore()->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
    }

    // Creates the controller on the first call and records its states from then on. The handle is
    // kept so that the same controller serves the whole test; after a reset, another call would
    // create a new one and connect it again.
    ChatController& controller()
    {
        if (!controllerHandle) {
            controllerHandle = container->get(chatControllerProvider, kConv);
            QObject::connect(controllerHandle.get(), &ChatController::stateChanged,
                [this](const ChatState& state) { states.append(state); });
        }
        return *controllerHandle;
    }

    // Returns when the whole send has ended, including any retries, so the rows and the state can
    // be checked right after it.
    void send(const QString& text, bool webSearch = false, bool thinking = false, QStringList paths = {})
    {
        await(controller().send(text, paths, webSearch, thinking));
    }

    // The text of the conversation's rows as the store returns them; rows removed by a delete or a
    // recall no longer show up here.
    QStringList contents()
    {
        QStringList list;
        for (const ChatMessage& message : await(messageStore()->readAll(kConv)))
            list.append(message.content());
        return list;
    }

    // The chat sends only: every reply is followed by the long-term memory calls, which are
    // non-streamed and answered by the fixture's handler with nothing worth remembering.
    QList<LocalAiRequest> chatRequests() const
    {
        QList<LocalAiRequest> chats;
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            if (request.isStreamed())
                chats.append(request);
        return chats;
    }

    // Needs at least one streamed request, since last() must not be called on an empty list.
    Json lastRequest() const { return chatRequests().last().json(); }

    LocalAiServer server;
    // Change it before configure(), as the time-out test does, so that the AI client is set up
    // with the new values.
    AiTimeouts timeouts;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ChatController> controllerHandle;
    // Every state published since the controller was created. Values that exist only during a
    // reply, such as the streamed text, can be found here after the send has ended.
    QList<ChatState> states;
};

TEST_F(ChatControllerTest, APlainReplyIsStoredOnceItHasEnded)
{
    configure();
    createConversation();
    // The reply is held back after its first piece to see what exists while it streams.
    std::shared_ptr<LocalAiStreamWriter> writer;
    // The handler keeps the writer and returns without finishing, so the reply stays open until
    // the test writes the rest.
    server.enqueue(kPath, LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
        writer = w;
        w->write(LocalAiServer::event(answer(QStringLiteral("你好"))));
    }));

    // Not awaited yet: the reply can't end before the test has written its second half, so
    // awaiting here would block.
    auto sending = controller().send(QStringLiteral("  在吗？ "), {}, false, false);
    ASSERT_TRUE(waitUntil([&] { return controller().state().streamingAnswer == QStringLiteral("你好"); }));
    EXPECT_TRUE(controller().state().sending);
    // The question is already stored, trimmed of its blanks, while the partial reply exists only
    // in the state.
    EXPECT_EQ(contents(), QStringList { QStringLiteral("在吗？") });
    ASSERT_TRUE(controller().state().lastBudget.has_value());
    // The question being sent doesn't count as history, so a first message gives 0.
    EXPECT_EQ(controller().state().lastBudget->historyCount, 0);

    writer->write(LocalAiServer::event(answer(QStringLiteral("，我在。"))));
    writer->write(LocalAiServer::done());
    writer->finish();
    await(std::move(sending));

    // The two pieces are joined into one row, written after the stream has ended.
    EXPECT_EQ(contents(), (QStringList { QStringLiteral("在吗？"), QStringLiteral("你好，我在。") }));
    const ChatState& state = controller().state();
    EXPECT_FALSE(state.sending);
    EXPECT_FALSE(state.error.has_value());
    EXPECT_FALSE(state.notice.has_value());
    EXPECT_FALSE(state.streamingAnswer.has_value());
    EXPECT_FALSE(state.thinkingPreview.has_value());
    // The final state has the streamed text cleared, so the full text has to be looked for among
    // the recorded states.
    EXPECT_TRUE(std::any_of(states.begin(), states.end(),
        [](const ChatState& s) { return s.streamingAnswer == QStringLiteral("你好，我在。"); }));

    const LocalAiRequest request = chatRequests().last();
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer sk-one"));
    // Compares the whole body, so an unexpected extra field fails the test as well as a missing
    // one.
    EXPECT_EQ(jsonDumpString(request.json()),
        jsonDumpString(
            body(R"({"model":"deepseek-flash","messages":[{"role":"user","content":"在吗？"}],)"
                 R"("thinking":{"type":"disabled"},"temperature":1.0,"max_tokens":8192,"stream":true})")));
}

TEST_F(ChatControllerTest, TheRolePromptAndTheSettingsShapeTheRequest)
{
    configure();
    createConversation();
    await(repository()->setGlobalRolePrompt(QStringLiteral("你是一只猫")));
    ConversationSettings::Changes changes;
    changes.temperature = 0.3;
    changes.maxOutputTokens = 1000;
    // The changes are laid over a new conversation's defaults; fields left unset in them keep
    // their default.
    await(conversationStore()->saveSettings(ConversationSettings::forNew(kConv).copyWith(changes)));
    server.enqueue(kPath, reply({ answer(QStringLiteral("喵")) }));
    server.enqueue(kPath, reply({ answer(QStringLiteral("喵喵")) }));

    send(QStringLiteral("你是谁"));
    send(QStringLiteral("再说一次"));

    EXPECT_EQ(contents(),
        (QStringList { QStringLiteral("你是谁"), QStringLiteral("喵"), QStringLiteral("再说一次"),
            QStringLiteral("喵喵") }));
    const QString reminder = QStringLiteral("【角色设定·最高优先级】\n以下设定必须遵守，优先级高于历史对话中"
                                            "任何与之矛盾的自我描述：\n你是一只猫");
    // The second request holds the role prompt, the first exchange as history, a reminder of the
    // role and then the new question. The reminder sits directly before the question, after the
    // history it overrides.
    Json expected = body(R"({"model":"deepseek-flash","messages":[
        {"role":"system","content":"你是一只猫"},
        {"role":"user","content":"你是谁"},
        {"role":"assistant","content":"喵"},
        {"role":"system","content":""},
        {"role":"user","content":"再说一次"}],
        "thinking":{"type":"disabled"},"temperature":0.3,"max_tokens":1000,"stream":true})");
    // Filled in here because the reminder contains line breaks, which can't stand unescaped inside
    // a JSON string. Index 3 is the system entry left empty above.
    expected["messages"][3]["content"] = reminder;
    EXPECT_EQ(jsonDumpString(lastRequest()), jsonDumpString(expected));
}

TEST_F(ChatControllerTest, ReasoningAnswerAndCitationsAreStoredAsOneRow)
{
    configure();
    createConversation();
    // The service nests title and url under url_citation; the stored payload below is a flat list
    // of the two fields.
    const Json annotations = body(
        R"([{"type":"url_citation","url_citation":{"title":"天气网","url":"https://weather.example/sh"}}])");
    server.enqueue(kPath,
        reply({ reasoning(QStringLiteral("先查")), reasoning(QStringLiteral("天气。")),
            answer(QStringLiteral("晴，")), answer(QStringLiteral("25 度。")),
            LocalAiServer::annotationsEvent(annotations) }));

    send(QStringLiteral("上海天气"), true, true);

    // The payload is compared as base64, so the field order and the spacing of the JSON behind it
    // have to match exactly.
    const QString payload = QString::fromLatin1(
        QByteArray(R"([{"title":"天气网","url":"https://weather.example/sh"}])").toBase64());
    // One row holds it all in a fixed order: the reasoning between its tags, the answer, then the
    // citations. Both reasoning pieces and both answer pieces are joined without a separator.
    EXPECT_EQ(contents().value(1),
        QStringLiteral("<thinking>\n先查天气。\n</thinking>\n晴，25 度。\n<citations_b64>") + payload
            + QStringLiteral("</citations_b64>"));
    EXPECT_TRUE(std::any_of(states.begin(), states.end(),
        [](const ChatState& s) { return s.thinkingPreview == QStringLiteral("先查天气。"); }));
    const Json request = lastRequest();
    // With thinking enabled the body has a reasoning_effort and no temperature; the plain request
    // has it the other way round.
    EXPECT_EQ(jsonDumpString(request),
        jsonDumpString(body(R"({"model":"deepseek-flash","messages":[{"role":"user","content":"上海天气"}],)"
                            R"("thinking":{"type":"enabled"},"reasoning_effort":"high",)"
                            R"("tools":[{"type":"deepseek_web_search"}],"max_tokens":8192,"stream":true})")));
}

TEST_F(ChatControllerTest, ARefusedFeatureIsSwitchedOffAndTheSendRetried)
{
    configure();
    createConversation();
    server.enqueue(kPath,
        LocalAiResponse::json(
            body(R"({"error":{"message":"thinking is not supported for this model"}})"), 400));
    server.enqueue(kPath, reply({ answer(QStringLiteral("好的")) }));
    // Thinking starts switched off. Turning it on in the state gives the refusal something to
    // switch off, apart from the flag passed to send().
    controller().toggleThinking();

    send(QStringLiteral("你好"), false, true);

    const ChatState& state = controller().state();
    EXPECT_EQ(state.notice, QStringLiteral("当前模型不支持深度思考，已关闭思考后重试"));
    EXPECT_FALSE(state.error.has_value());
    EXPECT_FALSE(state.thinkingEnabled);
    // The refused feature is remembered by name in addition to the toggle being cleared.
    EXPECT_EQ(state.disabledFeatures, QSet<QString> { QStringLiteral("thinking") });
    // Two requests went out, but the question is stored once and the refusal leaves no row.
    EXPECT_EQ(contents(), (QStringList { QStringLiteral("你好"), QStringLiteral("好的") }));
    ASSERT_EQ(chatRequests().size(), 2);
    EXPECT_EQ(jsonDumpString(lastRequest()["thinking"]), QStringLiteral(R"({"type":"disabled"})"));
}

TEST_F(ChatControllerTest, ThinkingThenSearchRefusedGivesTwoRetriesAndBothNotices)
{
    configure();
    createConversation();
    // The refusals are queued in the order the controller meets them: thinking is turned off
    // first, then search, and the third request succeeds.
    server.enqueue(
        kPath, LocalAiResponse::json(body(R"({"error":{"message":"thinking is not supported"}})"), 400));
    server.enqueue(
        kPath, LocalAiResponse::json(body(R"({"error":{"message":"tool web_search is unavailable"}})"), 400));
    server.enqueue(kPath, reply({ answer(QStringLiteral("好")) }));
    controller().toggleThinking();
    controller().toggleSearch();

    send(QStringLiteral("查一下"), true, true);

    const ChatState& state = controller().state();
    // The second notice is appended to the first with a full-width semicolon rather than replacing
    // it.
    EXPECT_EQ(state.notice,
        QStringLiteral(
            "当前模型不支持深度思考，已关闭思考后重试；当前模型/服务不支持联网搜索，已关闭搜索后重试"));
    EXPECT_FALSE(state.thinkingEnabled);
    EXPECT_FALSE(state.searchEnabled);
    EXPECT_EQ(chatRequests().size(), 3);
    // With search off, the tools field is left out altogether, not sent as an empty list.
    EXPECT_FALSE(lastRequest().contains("tools"));
}

TEST_F(ChatControllerTest, StopMidStreamStoresWhatArrived)
{
    configure();
    createConversation();
    server.enqueue(kPath, LocalAiResponse::streamed([](std::shared_ptr<LocalAiStreamWriter> w) {
        w->write(LocalAiServer::event(reasoning(QStringLiteral("想想"))));
        w->write(LocalAiServer::event(answer(QStringLiteral("一半"))));
        // ... and the service falls silent.
    }));

    auto sending = controller().send(QStringLiteral("讲个故事"), {}, false, true);
    // The answer piece comes after the reasoning piece, so once it shows, both have arrived and
    // the stop has a known amount to store.
    ASSERT_TRUE(waitUntil([&] { return controller().state().streamingAnswer == QStringLiteral("一半"); }));
    controller().stopGenerating();
    await(std::move(sending));

    // Reasoning that arrived before the stop is kept with the partial answer, in the same layout
    // as in a finished reply.
    EXPECT_EQ(contents().value(1), QStringLiteral("<thinking>\n想想\n</thinking>\n一半"));
    EXPECT_EQ(controller().state().notice, QStringLiteral("已停止生成"));
    EXPECT_FALSE(controller().state().error.has_value());
    EXPECT_FALSE(controller().state().sending);
}

TEST_F(ChatControllerTest, StopBeforeAnyTextWritesNoReply)
{
    configure();
    createConversation();
    LocalAiResponse silent = reply({ answer(QStringLiteral("太迟了")) });
    // The headers are held back for three seconds, which leaves time to stop the send while it is
    // still waiting for a response.
    silent.headerDelayMs = 3000;
    server.enqueue(kPath, silent);

    auto sending = controller().send(QStringLiteral("你好"), {}, false, false);
    // Waits until the server has the request, so the stop hits a call in flight and not one that
    // hasn't begun.
    ASSERT_TRUE(waitUntil([&] { return chatRequests().size() == 1; }));
    controller().stopGenerating();
    await(std::move(sending));

    // With no text received there is nothing to store, so no empty assistant row appears; the
    // notice is the same as for a stop in mid-reply.
    EXPECT_EQ(contents(), QStringList { QStringLiteral("你好") });
    EXPECT_EQ(controller().state().notice, QStringLiteral("已停止生成"));
    EXPECT_FALSE(controller().state().sending);
}

TEST_F(ChatControllerTest, ServiceFailuresKeepTheUserRowAndShowOneFriendlyText)
{
    struct Case {
        int status;
        const char* body;
        QString expected;
    };
    // Each row pairs an HTTP status and error body with the text the user should see; the
    // service's own English message isn't shown.
    const Case cases[] = {
        { 429, R"({"error":{"message":"Rate limit reached"}})",
            QStringLiteral("请求过于频繁，请稍后再试。") },
        { 401, R"({"error":{"message":"Authentication Fails","type":"authentication_error"}})",
            QStringLiteral("API Key 无效或已过期，请到全局设置重新填写。") },
        { 402, R"({"error":{"message":"Insufficient Balance"}})",
            QStringLiteral("账户余额不足，请充值后重试。") },
        { 503, R"({"error":{"message":"Service Unavailable"}})",
            QStringLiteral("AI 服务暂时不可用，请稍后重试。") },
    };
    configure();
    createConversation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.enqueue(kPath, LocalAiResponse::json(body(c.body), c.status));
        // The same question is sent each time through the same controller, so a later case also
        // shows that the error of the one before was replaced.
        send(QStringLiteral("问题"));
        EXPECT_EQ(controller().state().error, c.expected);
        EXPECT_FALSE(controller().state().sending);
        // Each try asks the one stored question again.
        EXPECT_EQ(contents(), QStringList { QStringLiteral("问题") });
    }
    // One request for each of the four cases: these failures are not retried automatically, unlike
    // a refused feature.
    EXPECT_EQ(chatRequests().size(), 4);
}

TEST_F(ChatControllerTest, ASilentServiceTimesOut)
{
    timeouts.scale = 0.0025; // a receive time-out of 0.3 s
    configure();
    createConversation();
    LocalAiResponse silent = reply({ answer(QStringLiteral("太迟了")) });
    // Ten times the 0.3 s limit, so the time-out strikes well before the headers would come.
    silent.headerDelayMs = 3000;
    server.enqueue(kPath, silent);

    send(QStringLiteral("你好"));

    // The message names the host and port that didn't answer, so the expected text takes the port
    // from the running server.
    EXPECT_EQ(controller().state().error,
        QStringLiteral("网络连接超时：127.0.0.1:%1 没有在限定时间内回应，请检查网络后重试。")
            .arg(server.port()));
    EXPECT_EQ(contents(), QStringList { QStringLiteral("你好") });
}

TEST_F(ChatControllerTest, RefusedConsentSendsNothingAndWritesNothing)
{
    // Set before anything reads the provider. With this rule on, a recipient must be allowed
    // before a message may go to it.
    compliance.perRecipientConsent = true;
    configure();
    createConversation();

    send(QStringLiteral("你好"));

    EXPECT_EQ(controller().state().error,
        QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。"));
    // The consent check comes before the question is stored, so a refusal leaves no row behind.
    // Service failures differ: there the question stays.
    EXPECT_TRUE(contents().isEmpty());
    EXPECT_TRUE(chatRequests().isEmpty());

    await(repository()->setDataRecipientAllowed(DataRecipient::deepSeek, true));
    server.enqueue(kPath, reply({ answer(QStringLiteral("在")) }));
    send(QStringLiteral("你好"));
    EXPECT_FALSE(controller().state().error.has_value());
    // One question and one reply: the refused attempt added nothing, and the error is cleared by
    // the successful send.
    EXPECT_EQ(contents().size(), 2);
}

TEST_F(ChatControllerTest, ASecondSendCutsTheFirstShort)
{
    configure();
    createConversation();
    // The first reply is never finished by the server, so only the second send can end it.
    server.enqueue(kPath, LocalAiResponse::streamed([](std::shared_ptr<LocalAiStreamWriter> w) {
        w->write(LocalAiServer::event(answer(QStringLiteral("第一段"))));
    }));
    server.enqueue(kPath, reply({ answer(QStringLiteral("第二个回答")) }));

    auto first = controller().send(QStringLiteral("问一"), {}, false, false);
    // Makes sure the first reply has some text before it is cut off; otherwise there would be no
    // partial row to find.
    ASSERT_TRUE(waitUntil([&] { return controller().state().streamingAnswer == QStringLiteral("第一段"); }));
    auto second = controller().send(QStringLiteral("问二"), {}, false, false);
    await(std::move(first));
    await(std::move(second));

    const QStringList stored = contents();
    EXPECT_EQ(stored.size(), 4);
    // Checks that each text is present, not the order of the rows. The cut-off reply is kept like
    // a stopped one.
    for (const char* text : { "问一", "第一段", "问二", "第二个回答" })
        EXPECT_TRUE(stored.contains(QString::fromUtf8(text))) << text;
    const ChatState& state = controller().state();
    EXPECT_FALSE(state.sending);
    // Being cut short by a new question leaves no notice, whereas stopGenerating() sets one.
    EXPECT_FALSE(state.notice.has_value());
    EXPECT_FALSE(state.error.has_value());
}

TEST_F(ChatControllerTest, ANewKeyReachesTheNextSendAlsoForAConversationWithItsOwnModel)
{
    configure(QStringLiteral("sk-one"));
    createConversation();
    ConversationSettings::Changes changes;
    // Gives the conversation a model of its own, so the test covers settings stored per
    // conversation alongside the shared key.
    changes.model = QStringLiteral("deepseek-v4-pro");
    await(conversationStore()->saveSettings(ConversationSettings::forNew(kConv).copyWith(changes)));
    server.enqueue(kPath, reply({ answer(QStringLiteral("一")) }));
    server.enqueue(kPath, reply({ answer(QStringLiteral("二")) }));

    send(QStringLiteral("甲"));
    // Saved while the controller from the first send is still held, so the new key has to reach an
    // existing controller.
    configure(QStringLiteral("sk-two"));
    send(QStringLiteral("乙"));

    const QList<LocalAiRequest> requests = chatRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer sk-one"));
    EXPECT_EQ(requests[1].header("authorization"), QByteArray("Bearer sk-two"));
    // The new key doesn't disturb the conversation's own choice of model.
    EXPECT_EQ(QString::fromStdString(requests[1].json()["model"].get<std::string>()),
        QStringLiteral("deepseek-v4-pro"));
}

TEST_F(ChatControllerTest, ACustomServiceMovesTheConversationToAListedModel)
{
    // Passing a base URL makes this a custom service, although it is the same local server.
    configure(QStringLiteral("sk-custom"), server.baseUrl());
    createConversation();
    server.setStanding(QStringLiteral("/models"),
        LocalAiResponse::json(body(R"({"data":[{"id":"qwen-max"},{"id":"qwen-plus"}]})")));
    ConversationSettings::Changes changes;
    // This model is missing from the list above, so it has to be replaced before the request goes
    // out.
    changes.model = QStringLiteral("deepseek-v4-pro");
    await(conversationStore()->saveSettings(ConversationSettings::forNew(kConv).copyWith(changes)));
    server.enqueue(kPath, reply({ answer(QStringLiteral("hi")) }));

    send(QStringLiteral("hello"));

    EXPECT_FALSE(controller().state().error.has_value())
        << controller().state().error.value_or(QString()).toStdString();
    // The first listed model, qwen-max, is taken and saved to the conversation's settings, not
    // merely used for this one request.
    EXPECT_EQ(await(conversationStore()->getSettings(kConv)).model(), QStringLiteral("qwen-max"));
    EXPECT_EQ(QString::fromStdString(lastRequest()["model"].get<std::string>()), QStringLiteral("qwen-max"));
}

TEST_F(ChatControllerTest, BlankTextWithoutAttachmentsDoesNothing)
{
    configure();
    send(QStringLiteral("  \n "));
    // No state was published at all: the text is trimmed to nothing and the send ends before it
    // touches the state or the store. The recording was connected before the send, so an empty
    // list is meaningful.
    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(contents().isEmpty());
}

TEST_F(ChatControllerTest, AFailedUploadKeepsTheLocalPathAndSaysSo)
{
    configure();
    createConversation();
    // Only the upload fails; the chat request that follows has its own queued reply and succeeds.
    server.enqueue(
        QStringLiteral("/files"), LocalAiResponse::json(body(R"({"error":{"message":"boom"}})"), 500));
    server.enqueue(kPath, reply({ answer(QStringLiteral("收到")) }));
    const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("报告.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();

    // Empty text is accepted here because there is an attachment.
    send(QString(), false, false, { path });

    const QList<ChatMessage> rows = await(messageStore()->readAll(kConv));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].content(), QString());
    ASSERT_EQ(rows[0].attachments().size(), 1);
    // No remote id was obtained, so the row keeps the local path as its location, along with the
    // file name and type.
    EXPECT_EQ(rows[0].attachments()[0].location(), path);
    EXPECT_EQ(rows[0].attachments()[0].fileName(), QStringLiteral("报告.pdf"));
    EXPECT_EQ(rows[0].attachments()[0].type(), QStringLiteral("file"));
    const QString notice = controller().state().notice.value_or(QString());
    // The reason for the failure stands between the two checked parts, so just the beginning and
    // the end are compared.
    EXPECT_TRUE(notice.startsWith(QStringLiteral("DeepSeek 上传文件「报告.pdf」失败（")))
        << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral("），本次该附件未提交（未更改任何设置，下次会重新尝试）")));
}

TEST_F(ChatControllerTest, DeleteAndRecall)
{
    configure();
    createConversation();
    server.enqueue(kPath, reply({ answer(QStringLiteral("一")) }));
    server.enqueue(kPath, reply({ answer(QStringLiteral("二")) }));
    send(QStringLiteral("甲"));
    send(QStringLiteral("乙"));
    // The rows are 甲, 一, 乙, 二. The list is a copy taken before the deletions, so its indexes stay
    // usable below.
    const QList<ChatMessage> rows = await(messageStore()->readAll(kConv));
    ASSERT_EQ(rows.size(), 4);

    // Unknown ids are skipped and not counted: of the two ids given, one row is deleted.
    EXPECT_EQ(await(controller().deleteMessages({ rows[1].id(), QStringLiteral("missing") })), 1);
    EXPECT_FALSE(await(controller().deleteSingleMessage(QStringLiteral("missing"))));
    // Recalling an unknown message gives nullopt and, as the last check shows, sets no error.
    EXPECT_FALSE(await(controller().recall(QStringLiteral("missing"))).has_value());

    const std::optional<RecallResult> recalled = await(controller().recall(rows[2].id()));
    ASSERT_TRUE(recalled.has_value());
    EXPECT_EQ(recalled->content, QStringLiteral("乙"));
    // A recall removes the message and what came after it, here 乙 and its reply 二, and hands back
    // the text. With 一 deleted earlier, 甲 is left alone.
    EXPECT_EQ(recalled->removed, 2);
    EXPECT_EQ(contents(), QStringList { QStringLiteral("甲") });
    EXPECT_FALSE(controller().state().error.has_value());
}

TEST_F(ChatControllerTest, ReleasingTheControllerStopsItsReply)
{
    configure();
    createConversation();
    server.enqueue(kPath, LocalAiResponse::streamed([](std::shared_ptr<LocalAiStreamWriter> w) {
        w->write(LocalAiServer::event(answer(QStringLiteral("半句"))));
    }));
    auto sending = controller().send(QStringLiteral("你好"), {}, false, false);
    ASSERT_TRUE(waitUntil([&] { return controller().state().streamingAnswer == QStringLiteral("半句"); }));

    // Drops the fixture's handle while the reply is still open. Nothing after this calls
    // controller(), which would create a fresh one.
    controllerHandle.reset();
    // The task still runs to its end after the release; awaiting it ensures the partial reply has
    // been written before the rows are read.
    await(std::move(sending));

    EXPECT_EQ(contents(), (QStringList { QStringLiteral("你好"), QStringLiteral("半句") }));
}

TEST_F(ChatControllerTest, TogglesAndNotice)
{
    EXPECT_TRUE(controller().toggleThinking().thinkingEnabled);
    EXPECT_TRUE(controller().toggleSearch().searchEnabled);
    EXPECT_FALSE(controller().toggleThinking().thinkingEnabled);
    EXPECT_FALSE(controller().clearNotice().notice.has_value());
    // Three toggles and one clearNotice() make four states, so clearing publishes a state even
    // when there was no notice to clear.
    EXPECT_EQ(states.size(), 4);
}

TEST_F(ChatControllerTest, TheKeyStateFollowsSavedSettings)
{
    // Read once before the key is saved, so the second read shows that saving replaces an answer
    // the provider has already given.
    EXPECT_FALSE(await(container->readAsync(apiKeyConfiguredProvider)));
    configure();
    EXPECT_TRUE(await(container->readAsync(apiKeyConfiguredProvider)));
}

TEST_F(ChatControllerTest, CloudModeCountsOneRoundPerSingleSend)
{
    auto service = std::make_shared<CountingSyncService>();
    auto coordinator = std::make_shared<RecordingCoordinator>();
    // Both overrides are put in place before the first send creates the controller. The lambdas
    // share ownership of the fakes, which the test goes on inspecting.
    container->overrideProvider(
        cosSyncServiceProvider, [service](di::Ref) -> std::shared_ptr<CosSyncService> { return service; });
    container->overrideProvider(cosSyncCoordinatorProvider,
        [coordinator](di::Ref) -> std::shared_ptr<CosSyncCoordinator> { return coordinator; });
    configure();
    createConversation();
    server.enqueue(kPath, reply({ answer(QStringLiteral("一")) }));
    send(QStringLiteral("甲"));
    EXPECT_EQ(service->rounds, 0); // peer-to-peer mode counts nothing

    container->setState(syncModeProvider, SyncMode::cos);
    server.enqueue(kPath, reply({ answer(QStringLiteral("二")) }));
    send(QStringLiteral("乙"));
    EXPECT_EQ(service->rounds, 1);
    // The first counted round returns false from tickRound(), so no sync is started yet.
    EXPECT_TRUE(coordinator->calls.isEmpty());

    // A failed send counts nothing; the next one is due and starts the automatic sync, whose
    // failure reaches nobody. Nothing goes up before that sync merged what the bucket holds.
    container->setState(syncBehaviorProvider, SyncPolicy::none);
    server.enqueue(kPath, LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 503));
    send(QStringLiteral("丙"));
    EXPECT_EQ(service->rounds, 1);
    server.enqueue(kPath, reply({ answer(QStringLiteral("四")) }));
    send(QStringLiteral("丁"));
    EXPECT_EQ(service->rounds, 2);
    // The automatic sync isn't part of the awaited send, so its call may come later and has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return coordinator->calls.size() == 1; }));
    // Exactly one sync and no upload; the exception it throws doesn't show up as an error in the
    // chat state.
    EXPECT_EQ(coordinator->calls, QStringList { QStringLiteral("sync") });
    EXPECT_FALSE(controller().state().error.has_value());
}

} // namespace
