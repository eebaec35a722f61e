/*
 * Runs group sends through the real chat controller, with a local HTTP server playing the model
 * and a test database holding the rows. The server handler sorts requests: streamed ones are
 * member turns, recorded and answered from a script per member, while the others are prompt merges
 * or memory extractions and are merely counted. A test creates the group, scripts what should
 * differ from the default answer, sends, and then compares stored rows, recorded request bodies
 * and controller state. The speaking order comes from a seeded shuffle that the fixture can
 * repeat, so expectations are written by position in that order and not by fixed names.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/application/group_chat_service.h"
#include "features/chat/application/running_sends.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/chat_identity_store.h"
#include "settings/settings_repository.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"

#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <deque>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace group_chat_controller_test {

namespace {

const QString kDevice = QStringLiteral("dev-group");
const QString kGroup = QStringLiteral("group-1");
const QString kPath = QStringLiteral("/chat/completions");
const QString kTranslator = QStringLiteral("m-translator");
const QString kNorth = QStringLiteral("m-north");
const QString kWang = QStringLiteral("m-wang");
// Seeds 11 and 12 must give different orders, and 11 must not leave the members as listed; two
// tests check this, so a new value has to satisfy both.
constexpr quint64 kSeed = 11;

// Tests presence and type before reading, since at() throws on a missing key and get<bool>() on
// another type. The handler uses the result to tell member turns from helper calls.
bool isStreamed(const Json& body)
{
    return body.contains("stream") && body.at("stream").is_boolean() && body.at("stream").get<bool>();
}

// Throws if the value is not a string, so it suits requests whose content is plain text and not a
// list of parts.
QString text(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The member a streamed group request speaks for, read from its instruction.
QString memberOf(const Json& body)
{
    static const QRegularExpression name(QStringLiteral("你扮演群成员「([^」]+)」"));
    for (const Json& message : body.at("messages")) {
        const QRegularExpressionMatch m = name.match(text(message.at("content")));
        if (m.hasMatch())
            return m.captured(1);
    }
    // An empty name means no instruction matched; the handler would then record the turn under
    // that empty name.
    return QString();
}

// Scripts a complete streamed reply: the reasoning, if given, in an event of its own before the
// answer, then the closing marker.
LocalAiResponse stream(const std::optional<QString>& reasoning, const QString& answer)
{
    QList<LocalAiResponse::Step> steps;
    if (reasoning)
        steps.append({ LocalAiServer::event(LocalAiServer::deltaEvent(*reasoning, std::nullopt)) });
    steps.append({ LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, answer)) });
    steps.append({ LocalAiServer::done() });
    return LocalAiResponse::events(steps);
}

// A 400 reply whose error.message carries the reason, as a service gives when it does not support
// an option.
LocalAiResponse refusal(const char* message)
{
    Json error = Json::object();
    error["error"]["message"] = message;
    return LocalAiResponse::json(error, 400);
}

class GroupChatControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and the test body is then not run, so nothing tries to
        // talk to a server that did not start.
        ASSERT_TRUE(server.start());
        // Members answer as scripted for their name, else "我是<name>"; memory calls hear that
        // nothing is worth remembering.
        server.setHandler([this](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != kPath)
                return std::nullopt;
            const Json body = request.json();
            // Helper calls return inside this branch, before anything is recorded, so turns holds
            // member requests alone. The opening words of the first message separate a prompt
            // merge from a memory extraction.
            if (!isStreamed(body)) {
                if (text(body.at("messages").at(0).at("content"))
                        .startsWith(QStringLiteral("你是提示词整合专家"))) {
                    ++mergeCalls;
                    return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("合并后的小北")));
                }
                ++memoryCalls;
                return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
            }
            const QString member = memberOf(body);
            turns.append({ member, body });
            // The lookup creates an empty queue for a member without a script, which leads to the
            // default answer below.
            std::deque<LocalAiResponse>& queue = scripted[member];
            // An entry is used up by one request. A member that retries gets its next entry, and
            // the default once the queue is empty; the fallback test relies on that.
            if (!queue.empty()) {
                LocalAiResponse next = queue.front();
                queue.pop_front();
                return next;
            }
            return stream(std::nullopt, QStringLiteral("我是") + member);
        });
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, kDevice);
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), AiTimeouts {} };
        });
        // A default config, whichever platform the tests run on.
        container->overrideProvider(
            platformComplianceProvider, [](di::Ref) { return PlatformComplianceConfig {}; });
        // Each round draws with the next seed, so rounds differ but every run is the same.
        container->overrideProvider(groupOrderSeedProvider,
            [this](di::Ref) -> std::function<quint64()> { return [this] { return kSeed + draws++; }; });
        // Goes through the container, so it follows the overrides above.
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-group"), QString() }));
    }

    // Lets go of the controller while the container and server are still there; the fixture's
    // members are destroyed after this.
    void TearDown() override { controllerHandle.reset(); }

    std::shared_ptr<MessageStore> messageStore() { return await(container->readAsync(messageStoreProvider)); }
    std::shared_ptr<ConversationStore> conversationStore()
    {
        return await(container->readAsync(conversationStoreProvider));
    }
    std::shared_ptr<ChatIdentityStore> identities()
    {
        return await(container->readAsync(chatIdentityStoreProvider));
    }
    std::shared_ptr<ImportantMemoryStore> memoryStore()
    {
        return await(container->readAsync(memoryStoreProvider));
    }

    // Starts from the stored settings, so what createGroup saved, such as the round count,
    // survives the change. Saving from forNew instead would start over.
    void changeSettings(const QString& id, const ConversationSettings::Changes& changes)
    {
        await(
            conversationStore()->saveSettings(await(conversationStore()->getSettings(id)).copyWith(changes)));
    }

    // A row stored before this send, spoken by the user.
    void storeEarlier(const QString& conversationId, const QString& content, int minutesAgo)
    {
        ChatMessage::CreateOptions options;
        // A larger minutesAgo means an older row: 5 gives a time 300 seconds back. The row
        // therefore sorts before the question the test sends next.
        options.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        options.speakerName = QStringLiteral("用户");
        // The same id and name that a sent question is stored under, so the row reads as the
        // user's own.
        options.speakerId = QStringLiteral("__user__");
        await(messageStore()->insertOrMerge(
            ChatMessage::create(content, conversationId, kDevice, MessageRole::user, options)));
    }

    // 翻译助手 (named by its title), 小北 (its AI name) and 老王 (its group nickname, with blanks).
    void createGroup(qint64 rounds = 1, QStringList members = { kTranslator, kNorth, kWang })
    {
        // The three conversations are created whatever the member list says, so a test may begin
        // with an empty group and add them later.
        await(conversationStore()->upsert(Conversation::create(kTranslator, QStringLiteral("翻译助手"))));
        await(conversationStore()->upsert(Conversation::create(kNorth, QStringLiteral("天文会话"))));
        await(conversationStore()->upsert(Conversation::create(kWang, QStringLiteral("老王的会话"))));
        await(identities()->saveAi(
            kNorth, IdentityProfile { QStringLiteral("小北"), std::nullopt, QString() }));
        // The blanks around the name are there on purpose: rows and requests must show 老王 without
        // them. This is also the one member saved with a role prompt.
        await(identities()->saveGroupMember(kWang,
            IdentityProfile {
                QStringLiteral(" 老王 "), std::nullopt, QStringLiteral("你是老王，爱讲冷笑话。") }));
        await(conversationStore()->upsert(
            Conversation::create(kGroup, QStringLiteral("三人群"), true, members)));
        ConversationSettings::Changes changes;
        changes.groupRounds = rounds;
        await(conversationStore()->saveSettings(ConversationSettings::forNew(kGroup).copyWith(changes)));
    }

    // The names in the order the seeded shuffle gives them.
    QStringList seededOrder(quint64 round = 0)
    {
        // Listed in the same order as createGroup's default members, because a shuffle's result
        // depends on where it starts. It does not describe a group with other members.
        QList<GroupMember> members { GroupMember { kTranslator, QStringLiteral("翻译助手"), {}, {}, {}, {} },
            GroupMember { kNorth, QStringLiteral("小北"), {}, {}, {}, {} },
            GroupMember { kWang, QStringLiteral("老王"), {}, {}, {}, {} } };
        // Matches the override in SetUp: the first round drawn uses 11, the second 12. Rounds
        // count from the start of the test, not from the latest send.
        GroupChatService::shuffle(members, kSeed + round);
        QStringList names;
        for (const GroupMember& member : members)
            names.append(member.name);
        return names;
    }

    // Knows the three default names; any other name falls through to 老王's id.
    static QString idOf(const QString& name)
    {
        if (name == QStringLiteral("翻译助手"))
            return kTranslator;
        return name == QStringLiteral("小北") ? kNorth : kWang;
    }

    // Created on first use and then held, so a test can prepare the group beforehand and later
    // read the state of the same instance.
    ChatController& controller()
    {
        if (!controllerHandle)
            controllerHandle = container->get(chatControllerProvider, kGroup);
        return *controllerHandle;
    }

    // Returns once the whole exchange has ended. Tests that act in the middle of a reply call the
    // controller themselves and keep the future.
    void send(const QString& message, bool webSearch = false, bool thinking = false)
    {
        await(controller().send(message, {}, webSearch, thinking));
    }

    QList<ChatMessage> rows() { return await(messageStore()->readAll(kGroup)); }

    // One entry per request and not per member: a retry repeats the name.
    QStringList turnOrder() const
    {
        QStringList names;
        for (const auto& [name, body] : turns)
            names.append(name);
        return names;
    }

    LocalAiServer server;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ChatController> controllerHandle;
    // Replies waiting for a member, keyed by the display name the request casts it as, not by its
    // conversation id.
    QHash<QString, std::deque<LocalAiResponse>> scripted;
    // Member name and request body of the streamed requests, in order of arrival.
    QList<std::pair<QString, Json>> turns;
    int memoryCalls = 0;
    int mergeCalls = 0;
    // Rounds drawn so far, added to kSeed for the next one.
    quint64 draws = 0;
};

// The instruction of a turn: the system message that casts the member.
QString instructionOf(const Json& body)
{
    // Searches by opening words instead of by index, since a role prompt may stand in front: 老王's
    // requests have it at position 0.
    for (const Json& message : body.at("messages"))
        if (text(message.at("content")).startsWith(QStringLiteral("这是一个 AI 群聊。")))
            return text(message.at("content"));
    return QString();
}

// What one stored row must show; an id or time is left out because a test cannot know it
// beforehand.
struct Row {
    MessageRole role;
    QString content;
    QString speakerName;
    QString speakerId;
};

void expectRows(const QList<ChatMessage>& stored, const QList<Row>& expected)
{
    // Guards the at() calls below. It ends this helper alone, so the calling test carries on with
    // its own checks.
    ASSERT_EQ(stored.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored.at(i).role(), expected.at(i).role);
        EXPECT_EQ(stored.at(i).content(), expected.at(i).content);
        EXPECT_EQ(stored.at(i).speakerName(), expected.at(i).speakerName);
        EXPECT_EQ(stored.at(i).speakerId(), expected.at(i).speakerId);
        EXPECT_TRUE(stored.at(i).attachments().isEmpty());
    }
}

TEST_F(GroupChatControllerTest, AFullRoundStoresOneRowPerMemberInTheSeededOrder)
{
    createGroup();
    const QStringList order = seededOrder();
    // If the shuffle left the members as listed, the order checks could not tell a working draw
    // from none.
    ASSERT_NE(
        order, (QStringList { QStringLiteral("翻译助手"), QStringLiteral("小北"), QStringLiteral("老王") }))
        << "pick a seed that reorders the members";
    // This member opens its answer with its own name tag and a colon. The stored row must carry
    // the tag once, without the colon, and with the thinking block in front of it.
    scripted[order.at(1)].push_back(stream(
        QStringLiteral("想一想"), QStringLiteral("〈") + order.at(1) + QStringLiteral("〉：同意楼上")));

    send(QStringLiteral("  大家好 "));

    EXPECT_EQ(turnOrder(), order);
    // The question is stored without its outer blanks, followed by one row per member under the
    // member's name and conversation id.
    expectRows(rows(),
        { { MessageRole::user, QStringLiteral("大家好"), QStringLiteral("用户"), QStringLiteral("__user__") },
            { MessageRole::assistant,
                QStringLiteral("〈") + order.at(0) + QStringLiteral("〉我是") + order.at(0), order.at(0),
                idOf(order.at(0)) },
            { MessageRole::assistant,
                QStringLiteral("<thinking>\n想一想\n</thinking>\n〈") + order.at(1)
                    + QStringLiteral("〉同意楼上"),
                order.at(1), idOf(order.at(1)) },
            { MessageRole::assistant,
                QStringLiteral("〈") + order.at(2) + QStringLiteral("〉我是") + order.at(2), order.at(2),
                idOf(order.at(2)) } });

    const ChatState& state = controller().state();
    EXPECT_FALSE(state.sending);
    EXPECT_FALSE(state.error.has_value());
    EXPECT_FALSE(state.notice.has_value());
    EXPECT_FALSE(state.thinkingPreview.has_value());

    // The first speaker answers the user; the second sees the first answer and is asked to go on.
    const Json& first = turns.at(0).second.at("messages");
    EXPECT_TRUE(instructionOf(turns.at(0).second)
                    .endsWith(QStringLiteral("你是本轮第一个发言的成员，请直接回应用户。")));
    EXPECT_EQ(text(first.back().at("content")), QStringLiteral("<msg from=\"用户\">大家好</msg>"));
    const Json& second = turns.at(1).second.at("messages");
    // Counted from the end, because what precedes the transcript differs by member: question at n
    // - 3, first answer at n - 2, the request to go on at n - 1.
    const qsizetype n = qsizetype(second.size());
    EXPECT_TRUE(instructionOf(turns.at(1).second).endsWith(QStringLiteral("也不要假装没看到其他人的话。")));
    EXPECT_EQ(text(second.at(n - 3).at("content")), QStringLiteral("<msg from=\"用户\">大家好</msg>"));
    EXPECT_EQ(text(second.at(n - 2).at("role")), QStringLiteral("assistant"));
    // The name tag of the stored row is replaced by the from attribute, so the model does not see
    // the speaker twice.
    EXPECT_EQ(text(second.at(n - 2).at("content")),
        QStringLiteral("<msg from=\"") + order.at(0) + QStringLiteral("\">我是") + order.at(0)
            + QStringLiteral("</msg>"));
    EXPECT_EQ(text(second.at(n - 1).at("content")),
        QStringLiteral("请结合上面的对话，以「") + order.at(1) + QStringLiteral("」的身份接着说。"));
    // 老王 speaks under his stored group role prompt.
    for (const auto& [name, body] : turns) {
        const bool hasRole = text(body.at("messages").at(0).at("content"))
            == QStringLiteral("【你的角色设定（必须遵守）】\n你是老王，爱讲冷笑话。");
        EXPECT_EQ(hasRole, name == QStringLiteral("老王")) << name.toStdString();
    }
    // One memory extraction after the whole exchange.
    ASSERT_TRUE(waitUntil([&] { return memoryCalls >= 1; }));
    // Waiting for the first call proves it came; the extra 50 ms give an unwanted second one time
    // to show up.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(memoryCalls, 1);
}

TEST_F(GroupChatControllerTest, TwoRoundsDrawTheOrderAgainAndANonPositiveRoundCountRunsOne)
{
    createGroup(2);
    send(QStringLiteral("聊聊"));
    // One question plus two rounds of three answers.
    EXPECT_EQ(rows().size(), 7);
    EXPECT_EQ(turnOrder(), seededOrder(0) + seededOrder(1));
    EXPECT_NE(seededOrder(0), seededOrder(1));
    // Round two: even its first speaker knows others have answered.
    EXPECT_TRUE(instructionOf(turns.at(3).second).endsWith(QStringLiteral("也不要假装没看到其他人的话。")));

    // Forgets the first send, so the count below covers the second alone.
    turns.clear();
    ConversationSettings::Changes changes;
    // Zero must not mean silence: the send still runs one round, which gives three turns.
    changes.groupRounds = 0;
    await(conversationStore()->saveSettings(ConversationSettings::forNew(kGroup).copyWith(changes)));
    send(QStringLiteral("再聊"));
    EXPECT_EQ(turns.size(), 3);
}

// A send that failed after its question was stored (the group had no members yet) put the text
// back in the composer; asking again stores the question once, and no member hears it twice.
TEST_F(GroupChatControllerTest, AskingAgainAfterAFailedSendKeepsOneQuestion)
{
    createGroup(1, {});
    const QString question = QStringLiteral("大家好，今天聊点什么？");
    send(question);
    EXPECT_EQ(controller().state().error, QStringLiteral("群聊还没有成员，请到会话设置里添加成员"));
    // The question is kept even though nobody could answer, which is what makes a second copy
    // possible on the next send.
    ASSERT_EQ(rows().size(), 1);

    // Saves the group again under the same id, now with members; the stored question stays in
    // place.
    await(conversationStore()->upsert(
        Conversation::create(kGroup, QStringLiteral("三人群"), true, { kTranslator, kNorth, kWang })));
    send(question);
    EXPECT_FALSE(controller().state().error.has_value());

    const QList<ChatMessage> stored = rows();
    // One question and three answers. A duplicate question would make five.
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                  [](const ChatMessage& row) { return row.role() == MessageRole::user; }),
        1);
    EXPECT_EQ(stored.first().content(), question);
    ASSERT_EQ(turns.size(), 3);
    for (const auto& [member, body] : turns) {
        SCOPED_TRACE(member.toStdString());
        // Adds up occurrences across the entire request, so a second copy inside some other
        // message would be found as well.
        int times = 0;
        for (const Json& message : body.at("messages"))
            times += int(text(message.at("content")).count(question));
        EXPECT_EQ(times, 1);
    }
}

TEST_F(GroupChatControllerTest, AFailingMemberLeavesTheOthersAnswersAndAFailureRow)
{
    createGroup();
    const QStringList order = seededOrder();
    // A single scripted failure: had the member been asked again, it would have got the default
    // answer, and no failure row would appear.
    scripted[order.at(1)].push_back(
        LocalAiResponse::json(Json::parse(R"({"error":{"message":"server exploded"}})"), 500));

    send(QStringLiteral("大家好"));

    const QList<ChatMessage> stored = rows();
    // The failure takes the member's place among the rows, so the count is the same as in a round
    // that went well.
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(
        stored.at(1).content(), QStringLiteral("〈") + order.at(0) + QStringLiteral("〉我是") + order.at(0));
    const ChatMessage& failure = stored.at(2);
    EXPECT_EQ(failure.role(), MessageRole::assistant);
    EXPECT_TRUE(failure.content().startsWith(
        QStringLiteral("〈系统〉") + order.at(1) + QStringLiteral(" 回复失败：")))
        << failure.content().toStdString();
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(failure.content().size(),
        (QStringLiteral("〈系统〉") + order.at(1) + QStringLiteral(" 回复失败：")).size());
    // The row speaks for the system and not for the member, so the error text is not taken for
    // something the member said.
    EXPECT_EQ(failure.speakerName(), QStringLiteral("系统"));
    EXPECT_EQ(failure.speakerId(), QStringLiteral("__system__"));
    EXPECT_EQ(
        stored.at(3).content(), QStringLiteral("〈") + order.at(2) + QStringLiteral("〉我是") + order.at(2));
    // The last speaker saw the failure in its transcript.
    EXPECT_TRUE(QString::fromStdString(turns.last().second.dump())
                    .contains(QStringLiteral("<msg from=\\\"系统\\\">")));
    // One member's failure is told by its row and does not count as an error of the whole send.
    EXPECT_FALSE(controller().state().error.has_value());
}

TEST_F(GroupChatControllerTest, RefusedThinkingAndSearchFallBackWithTheMembersNotice)
{
    createGroup();
    const QStringList order = seededOrder();
    // Two refusals in a row for the first speaker: the first request uses up this one, the retry
    // the next, and the third attempt gets the default answer.
    scripted[order.at(0)].push_back(refusal("thinking is not supported for this model"));
    scripted[order.at(0)].push_back(refusal("web_search tool is not supported"));

    send(QStringLiteral("查一下"), true, true);

    // Guards the three at() calls that follow.
    ASSERT_GE(turns.size(), 3);
    EXPECT_EQ(turns.at(0).first, order.at(0));
    EXPECT_EQ(turns.at(1).first, order.at(0));
    EXPECT_EQ(turns.at(2).first, order.at(0));
    // The retry states that thinking is off instead of leaving the field out.
    EXPECT_EQ(jsonDumpString(turns.at(1).second.at("thinking")), QStringLiteral(R"({"type":"disabled"})"));
    EXPECT_FALSE(turns.at(2).second.contains("tools"));
    // Three attempts by the first speaker and one turn by each of the other two.
    EXPECT_EQ(turns.size(), 5);
    // Both fallbacks end up in a single notice, joined by ；, under the name of the member
    // concerned.
    EXPECT_EQ(controller().state().notice,
        order.at(0)
            + QStringLiteral(
                "：当前模型不支持深度思考，已关闭思考后重试；当前模型/服务不支持联网搜索，已关闭搜索后重试"));
    // Refused attempts leave no row: the question and three answers, as in a plain round.
    EXPECT_EQ(rows().size(), 4);
}

TEST_F(GroupChatControllerTest, StopDuringTheSecondMemberKeepsWhatArrivedAndStartsNoOne)
{
    createGroup();
    const QStringList order = seededOrder();
    // Receives the open stream from the server. No closing marker is sent, so the reply stays
    // unfinished until the test stops it.
    std::shared_ptr<LocalAiStreamWriter> writer;
    scripted[order.at(1)].push_back(LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
        writer = w;
        w->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("说到一半"))));
    }));

    // Not awaited yet, since the checks and the stop have to happen while the reply is running.
    auto sending = controller().send(QStringLiteral("大家好"), {}, false, false);
    // The writer is set when the second member's request arrives, so from here on the first answer
    // is complete and the second has begun.
    ASSERT_TRUE(waitUntil([&] { return writer != nullptr; }));
    EXPECT_EQ(controller().state().thinkingPreview, order.at(1) + QStringLiteral(" 正在思考…"));
    // Who answers travels with the preview: the id and name its row is stored under.
    ASSERT_TRUE(controller().state().streamingSpeaker.has_value());
    EXPECT_EQ(controller().state().streamingSpeaker->id, idOf(order.at(1)));
    EXPECT_EQ(controller().state().streamingSpeaker->name, order.at(1));
    // Let the piece reach the client before the stop.
    pumpEvents(std::chrono::milliseconds(100));
    controller().stopGenerating();
    // The stop is a request; the rows can be read once the send itself has finished.
    await(std::move(sending));

    const QList<ChatMessage> stored = rows();
    // The question, the first answer and the broken-off one. The third member is not asked, as the
    // two recorded turns confirm.
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.at(2).content(), QStringLiteral("〈") + order.at(1) + QStringLiteral("〉说到一半"));
    EXPECT_EQ(stored.at(2).speakerId(), idOf(order.at(1)));
    EXPECT_EQ(turns.size(), 2);
    EXPECT_EQ(controller().state().notice, QStringLiteral("已停止生成"));
    EXPECT_FALSE(controller().state().sending);
    EXPECT_FALSE(controller().state().error.has_value());
    EXPECT_FALSE(controller().state().streamingSpeaker.has_value());
    pumpEvents(std::chrono::milliseconds(50));
    // After the wait above there is still no call: a stopped exchange is not searched for
    // memories.
    EXPECT_EQ(memoryCalls, 0);
}

TEST_F(GroupChatControllerTest, QuittingStopsTheRunningReplyAndWaitsUntilItIsStored)
{
    createGroup();
    const QStringList order = seededOrder();
    std::shared_ptr<LocalAiStreamWriter> writer;
    scripted[order.at(0)].push_back(LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
        writer = w;
        w->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("说到一半"))));
    }));
    auto sending = controller().send(QStringLiteral("大家好"), {}, false, false);
    ASSERT_TRUE(waitUntil([&] { return writer != nullptr; }));
    pumpEvents(std::chrono::milliseconds(100));
    // The send is registered as running, which is how stopAll can find it without knowing the
    // controller.
    ASSERT_EQ(RunningSends::count(), 1);

    // What the program does once its window has closed.
    EXPECT_TRUE(RunningSends::stopAll(std::chrono::seconds(3)));

    // Rows are read before the future is awaited, so they must have been stored by the time
    // stopAll returned.
    EXPECT_EQ(RunningSends::count(), 0);
    const QList<ChatMessage> stored = rows();
    // The question and the partial reply of the first speaker; the other two are not asked.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).content(), QStringLiteral("〈") + order.at(0) + QStringLiteral("〉说到一半"));
    await(std::move(sending));
    EXPECT_EQ(turns.size(), 1);
}

TEST_F(GroupChatControllerTest, AnEmptyAnswerGetsThePlaceholderAndTheNextMemberStillSpeaks)
{
    createGroup();
    const QStringList order = seededOrder();
    // The answer consists of the name tag alone, and nothing remains when that is taken off.
    scripted[order.at(0)].push_back(
        stream(std::nullopt, QStringLiteral("〈") + order.at(0) + QStringLiteral("〉")));

    send(QStringLiteral("大家好"));

    const QList<ChatMessage> stored = rows();
    ASSERT_EQ(stored.size(), 4);
    // The placeholder follows the member's tag in an ordinary row, so an empty answer does not
    // read like a failure of the system.
    EXPECT_EQ(stored.at(1).content(),
        QStringLiteral("〈") + order.at(0) + QStringLiteral("〉（本次未产生回复，可再试一次）"));
    EXPECT_EQ(stored.at(1).speakerName(), order.at(0));
    // Nobody had answered yet, so the next speaker is still the first to answer.
    EXPECT_TRUE(QString::fromStdString(turns.at(1).second.dump())
                    .contains(QStringLiteral("你是本轮第一个发言的成员")));
}

TEST_F(GroupChatControllerTest, ADeletedMemberStillAnswersUnderItsStoredName)
{
    // createGroup makes no conversation for m-gone, so the group lists a member whose conversation
    // does not exist.
    createGroup(1, { kTranslator, QStringLiteral("m-gone") });
    await(identities()->saveGroupMember(
        QStringLiteral("m-gone"), IdentityProfile { QStringLiteral("旧成员"), std::nullopt, QString() }));
    send(QStringLiteral("在吗"));
    // Collects names without regard to order, because seededOrder() describes the three default
    // members and not this pair.
    QStringList speakers;
    for (const ChatMessage& row : rows())
        speakers.append(row.speakerName().value_or(QString()));
    EXPECT_TRUE(speakers.contains(QStringLiteral("旧成员")));
    EXPECT_TRUE(speakers.contains(QStringLiteral("翻译助手")));
    // The question and one answer from each of the two.
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(GroupChatControllerTest, AMemberSharingItsMemoryCodeSpeaksUnderTheMergedRolePrompt)
{
    createGroup();
    // Settings for a conversation that shares memories. The two codes used below, " ab " and "AB",
    // must count as equal despite blanks and case.
    auto settingsWith = [](const QString& id, const QString& code, const QString& prompt) {
        ConversationSettings::Changes changes;
        changes.memorySync = true;
        changes.memoryCode = code;
        changes.systemPrompt = prompt;
        return ConversationSettings::forNew(id).copyWith(changes);
    };
    await(
        conversationStore()->upsert(Conversation::create(QStringLiteral("c-star"), QStringLiteral("观星"))));
    await(conversationStore()->saveSettings(
        settingsWith(kNorth, QStringLiteral(" ab "), QStringLiteral("你是小北。"))));
    await(conversationStore()->saveSettings(
        settingsWith(QStringLiteral("c-star"), QStringLiteral("AB"), QStringLiteral("你爱看星星。"))));
    ChatMessage::CreateOptions options;
    // Gives the linked conversation something to pass on; it must turn up in 小北's request as
    // background.
    await(messageStore()->insertOrMerge(ChatMessage::create(
        QStringLiteral("今晚有流星雨"), QStringLiteral("c-star"), kDevice, MessageRole::user, options)));

    // The identity editor's reading of the prompt.
    auto prompt = container->get(effectiveGroupRolePromptProvider, kNorth);
    EXPECT_EQ(await(firstValue(prompt)), QStringLiteral("合并后的小北"));
    EXPECT_EQ(mergeCalls, 1);

    send(QStringLiteral("大家好"));

    // Still one after the send: the merged prompt obtained above is used again, with no second
    // request to the model.
    EXPECT_EQ(mergeCalls, 1);
    for (const auto& [name, body] : turns) {
        if (name != QStringLiteral("小北"))
            continue;
        const QString dump = QString::fromStdString(body.dump());
        // The dump is JSON text, where a line break is written as backslash and n, hence the
        // doubled backslash.
        EXPECT_TRUE(dump.contains(QStringLiteral("【你的角色设定（必须遵守）】\\n合并后的小北")));
        EXPECT_TRUE(dump.contains(QStringLiteral("[会话 c-star]\\n  用户: 今晚有流星雨")));
    }
}

TEST_F(GroupChatControllerTest, ALongQuestionReachesEveryMemberInFull)
{
    createGroup();
    ConversationSettings::Changes limit;
    // The question weighs about 7,000 of these 64,000 tokens, so the window itself gives no reason
    // to cut it.
    limit.contextLimit = 64000;
    changeSettings(kGroup, limit);
    // About 7,000 tokens: more than a member's share of the group history, far less than the window.
    const QString question = QString(25000, QLatin1Char('q'));

    send(question);

    ASSERT_EQ(turns.size(), 3);
    // Compared as a whole message further down, so a question cut by a single letter would fail.
    const QString asked = QStringLiteral("<msg from=\"用户\">") + question + QStringLiteral("</msg>");
    for (const auto& [name, body] : turns) {
        const Json& messages = body.at("messages");
        const bool hasQuestion = std::any_of(
            messages.begin(), messages.end(), [&](const Json& m) { return text(m.at("content")) == asked; });
        EXPECT_TRUE(hasQuestion) << name.toStdString();
    }
    EXPECT_FALSE(controller().state().notice.has_value());
}

TEST_F(GroupChatControllerTest, AMembersShareFollowsTheWindowOfItsModel)
{
    createGroup();
    // 翻译助手 talks to a 128K model, while the group names no limit (256K is assumed).
    ConversationSettings::Changes model;
    // Changes the member's own conversation, not the group: its share must be measured by the
    // model that member uses.
    model.model = QStringLiteral("deepseek-chat");
    changeSettings(kTranslator, model);
    // An earlier exchange of about 20,000 tokens: inside a member's history share of a 256K
    // window, beyond that of a 128K one.
    for (int i = 0; i < 4; ++i)
        storeEarlier(kGroup, QString(17860, QLatin1Char('h')), 10 - i);

    send(QStringLiteral("继续"));

    EXPECT_EQ(controller().state().notice, QStringLiteral("翻译助手 的本群上下文过长，已截断"));
    for (const auto& [name, body] : turns) {
        // Finds unbroken runs of the full length, so a row that had been cut short would not
        // count.
        const qsizetype earlier = QString::fromStdString(body.dump()).count(QString(17860, QLatin1Char('h')));
        // Two rows, about 10,000 tokens, fit the smaller share; the other two members get the four
        // of them.
        EXPECT_EQ(earlier, name == QStringLiteral("翻译助手") ? 2 : 4) << name.toStdString();
    }
}

TEST_F(GroupChatControllerTest, BlockedTopicsStayOutOfEveryMembersRequest)
{
    createGroup();
    auto repository = await(container->readAsync(settingsRepositoryProvider));
    // Stored before the rows and memories are added, but what counts is that it is in force when
    // the requests are built.
    await(repository->setMemoryBlacklistRaw(QStringLiteral("前任")));
    // 小北's memories, an earlier row of the group and 老王's shared background touch the topic.
    ImportantMemory::CreateOptions general;
    await(memoryStore()->insertOrMerge(
        ImportantMemory::create(kNorth, kDevice, QStringLiteral("用户的前任叫小李"), {}, 0.9, general)));
    // An innocent memory beside the blocked one, to show that the filter takes out the entry and
    // not the member's whole memory.
    await(memoryStore()->insertOrMerge(
        ImportantMemory::create(kNorth, kDevice, QStringLiteral("用户喜欢看星星"), {}, 0.5, general)));
    storeEarlier(kGroup, QStringLiteral("我和前任又吵架了"), 5);
    ConversationSettings::Changes shared;
    shared.memorySync = true;
    // The code is saved for both 老王 and c-old, which makes the old conversation part of his
    // background.
    shared.memoryCode = QStringLiteral("W1");
    changeSettings(kWang, shared);
    await(conversationStore()->upsert(Conversation::create(QStringLiteral("c-old"), QStringLiteral("旧事"))));
    changeSettings(QStringLiteral("c-old"), shared);
    storeEarlier(QStringLiteral("c-old"), QStringLiteral("前任的事别提了"), 30);

    send(QStringLiteral("今天天气如何"));

    ASSERT_EQ(turns.size(), 3);
    // Rows of a conversation are replaced by this text instead of being dropped, so the model
    // still sees that something was said.
    const QString placeholder = QStringLiteral("[该内容已被用户加入隐私黑名单，不予提供]");
    for (const auto& [name, body] : turns) {
        SCOPED_TRACE(name.toStdString());
        const QString dump = QString::fromStdString(body.dump());
        // Searches the entire request, so the topic would be found in a memory, the group history
        // or the shared background alike.
        EXPECT_FALSE(dump.contains(QStringLiteral("前任")));
        EXPECT_TRUE(dump.contains(
            QStringLiteral("<msg from=\\\"用户\\\">") + placeholder + QStringLiteral("</msg>")));
        if (name == QStringLiteral("小北"))
            EXPECT_TRUE(dump.contains(QStringLiteral("用户喜欢看星星")));
        // The background keeps its heading and speaker; the blocked words alone give way to the
        // placeholder.
        if (name == QStringLiteral("老王"))
            EXPECT_TRUE(dump.contains(QStringLiteral("[会话 c-old]\\n  用户: ") + placeholder));
    }
}

TEST_F(GroupChatControllerTest, AnAttachmentOnlySendChangesNothing)
{
    createGroup();
    int published = 0;
    // Connected after the controller was created, so it counts what the send publishes and not the
    // initial state.
    QObject::connect(&controller(), &ChatController::stateChanged, [&] { ++published; });

    // Calls the controller directly, because the fixture's send() passes no attachments. The text
    // is blanks alone, which leaves the file as the sole content.
    await(controller().send(QStringLiteral("  "), { QStringLiteral("/tmp/a.png") }, false, false));
    pumpEvents(std::chrono::milliseconds(50));

    // Not even a brief sending state may appear: the call ends before it publishes, stores or
    // requests anything.
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(controller().state().sending);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(turns.isEmpty());
}

TEST_F(GroupChatControllerTest, AGroupWithoutMembersKeepsTheUserRowAndSaysSo)
{
    createGroup(1, {});
    send(QStringLiteral("有人吗"));
    // The question is stored before the members are looked at, so it remains although no request
    // goes out.
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(controller().state().error, QStringLiteral("群聊还没有成员，请到会话设置里添加成员"));
    EXPECT_TRUE(turns.isEmpty());
}

} // namespace

} // namespace group_chat_controller_test
