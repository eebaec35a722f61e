/*
 * Carries out the steps of one member's turn in an AI group chat and also publishes a
 * conversation's group role prompt as a live value. resolveMembers turns conversation ids into
 * members, memoriesFor gathers what a member can recall, buildMessages lays out the request, and
 * ask streams the answer and cleans it. None of these steps calls the next, so the caller links
 * them and passes the results along. The normalised memory code from codeOf ties conversations
 * together. The coroutines reach the stores and the weak container pointer through the service, so
 * it must outlive each task it has started.
 */
#include "features/chat/application/group_chat_service.h"

#include "ai/ai_provider.h"
#include "ai/ai_request_options.h"
#include "ai/ai_service_config.h"
#include "ai/feature_failure.h"
#include "ai/group_role_prompt_merger.h"
#include "ai/memory_blacklist.h"
#include "base/di/provider_container.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/stream_collection.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/chat_identity_store.h"
#include "settings/settings_repository.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

// White space as the rest of the chat sees it: Unicode spaces and the byte-order mark.
bool isBlank(QChar c)
{
    // QChar::isSpace does not count U+FEFF, so it is tested separately; the tag patterns in
    // stripRepeatedNamePrefixes list it next to \s for the same reason.
    return c.isSpace() || c == QChar(0xFEFF);
}

QString trimmedStart(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return text.mid(i);
}

// Cuts the tail first and leaves the front to trimmedStart; in an all-blank text end reaches 0 and
// the result is empty.
QString trimmedBoth(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isBlank(text.at(end - 1)))
        --end;
    return trimmedStart(text.left(end));
}

// "〈" + 1 to 40 characters other than "〉" + "〉".
bool dropAngleLead(QString& text)
{
    if (!text.startsWith(QChar(0x3008)))
        return false;
    // The search starts behind the opening bracket, so close is the name's length plus one: "〈小雨〉"
    // gives 3 for a name of 2. The bounds 2 and 41 therefore admit 1 to 40 characters, and a
    // missing bracket, -1, fails the first test.
    const qsizetype close = text.indexOf(QChar(0x3009), 1);
    if (close < 2 || close > 41)
        return false;
    text = trimmedStart(text.mid(close + 1));
    return true;
}

// Needs a pattern anchored with ^, because everything up to the end of the match is cut and a
// match in mid-text would take the words before it along. The patterns consume the blanks behind a
// tag themselves, so no trimming follows.
bool dropMatch(QString& text, const QRegularExpression& pattern)
{
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    text = text.mid(m.capturedEnd());
    return true;
}

// Looks at the first colon only, ASCII or full-width. It must stand at index 30 or lower with no
// space, line break or listed punctuation before it, which tells a name from the start of a
// sentence. "小雨：你好" has its colon at 2 and becomes "你好"; "好的，小雨：来" stays whole because a comma
// comes first.
bool dropColonLead(QString& text)
{
    static const QString forbidden = QStringLiteral("。！？!?，,、；;");
    qsizetype colon = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(':') || text.at(i) == QChar(0xFF1A)) {
            colon = i;
            break;
        }
    }
    if (colon < 0 || colon > 30)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = text.at(i);
        if (forbidden.contains(c) || c == QLatin1Char(' ') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            return false;
    }
    text = trimmedStart(text.mid(colon + 1));
    return true;
}

} // namespace

// Markers can be nested in varying order, so the droppers run in rounds. "〈A〉<msg from="A">A:
// hi</msg>" loses the bracket lead, the open tag and "A:" in the first round; the second finds
// nothing to drop, and the closing tag is cut afterwards, leaving "hi". An answer made only of
// markers comes back empty.
QString GroupChatService::stripRepeatedNamePrefixes(const QString& text)
{
    static const QRegularExpression openTag(
        QStringLiteral("^<msg[\\s\\x{FEFF}]+from=\"[^\"]{1,60}\"[\\s\\x{FEFF}]*>[\\s\\x{FEFF}]*"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression closeTag(
        QStringLiteral("^</msg>[\\s\\x{FEFF}]*"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingClose(
        QStringLiteral("</msg>[\\s\\x{FEFF}]*$"), QRegularExpression::UseUnicodePropertiesOption);

    QString out = trimmedStart(text);
    for (int pass = 0; pass < 20; ++pass) {
        bool changed = dropAngleLead(out);
        // The call stands left of || so that it runs even when an earlier dropper has already
        // changed the text; with the operands swapped it would be skipped for this round.
        changed = dropMatch(out, openTag) || changed;
        changed = dropMatch(out, closeTag) || changed;
        changed = dropColonLead(out) || changed;
        if (!changed)
            break;
    }
    // Blanks behind the closing tag belong to the match and go with it, while those in front of it
    // are left to the final trim.
    const QRegularExpressionMatch tail = trailingClose.match(out);
    if (tail.hasMatch())
        out.truncate(tail.capturedStart());
    return trimmedBoth(out);
}

namespace {

// Both sides of a code comparison must pass through here, so that " ab1 " and "AB1" count as the
// same code. An unset code becomes an empty string, which callers have to treat as no code before
// they compare.
QString codeOf(const ConversationSettings& settings)
{
    return trimmedBoth(settings.memoryCode().value_or(QString())).toUpper();
}

void addNoticePart(std::optional<QString>& notice, const QString& part)
{
    notice = notice ? *notice + QStringLiteral("；") + part : part;
}

// Returns the first match, and an empty string for an unknown id; since a known name could be
// empty as well, callers ask hasName first.
QString nameFor(const GroupChatService::NameMap& names, const QString& conversationId)
{
    for (const auto& [id, name] : names)
        if (id == conversationId)
            return name;
    return QString();
}

bool hasName(const GroupChatService::NameMap& names, const QString& conversationId)
{
    return std::any_of(
        names.begin(), names.end(), [&](const auto& entry) { return entry.first == conversationId; });
}

// The tag format is explained to the model as record-keeping because buildMessages wraps each
// transcript entry in it; a change to the tags there must be repeated in this text.
// someoneAnswered only chooses the closing advice, either to engage with the other members or to
// answer the user directly.
QString instructionFor(const QString& name, const QString& userName, bool someoneAnswered)
{
    QString text = QStringLiteral("这是一个 AI 群聊。你扮演群成员「") + name
        + QStringLiteral("」。下面的对话记录用 <msg from=\"名字\">正文</msg> 标签标注每条的发言者（用户叫「")
        + userName
        + QStringLiteral(
            "」，其他 AI 用各自名字）。这些 <msg> 标签只是【记录格式】，不是你的输出格式。请以「")
        + name
        + QStringLiteral("」的身份，结合上下文与自己的记忆，自然地接着当前话题发言。重要：你的回复【只能】是"
                         "要说的话正文本身，"
                         "绝对不要输出 "
                         "<msg>、from=、名字、\"1:\"、\"（1）1:"
                         "\"、\"〈名字〉\"等任何说话人标记或前缀；不要加旁白或编号。");
    text += someoneAnswered ? QStringLiteral(
                "当前话题已有其他成员发过言。请优先【读他们的发言并互动】：回应、补充、赞同或反驳都可以，"
                "不要重复用户原话，也不要假装没看到其他人的话。")
                            : QStringLiteral("你是本轮第一个发言的成员，请直接回应用户。");
    return text;
}

AiMessage systemMessage(const QString& text)
{
    return AiMessage { QStringLiteral("system"), text, {} };
}

// The default client, which merges the role prompts of a shared memory code.
QCoro::Task<std::shared_ptr<AiProvider>> defaultClient(QPointer<di::ProviderContainer> container)
{
    // The merger may ask for the client after the container is gone; the weak pointer is then null
    // and the result is an empty provider.
    if (!container)
        co_return std::shared_ptr<AiProvider> {};
    auto reading = container->readAsync(aiProviderProvider);
    std::shared_ptr<AiProvider> client = co_await std::move(reading);
    co_return client;
}

} // namespace

GroupChatService::GroupChatService(di::ProviderContainer* container, std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories)
    : m_container(container)
    , m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
{
}

// Meant to be called at each use rather than kept as a reference across a co_await, since the
// container can be destroyed while a coroutine is suspended. The weak pointer turns that case into
// an exception.
di::ProviderContainer& GroupChatService::providers() const
{
    if (!m_container)
        throw std::runtime_error("provider container destroyed");
    return *m_container;
}

// Joins two identities of the same conversation. Only the avatar falls back from the group
// identity to the AI one; the AI name travels in a field of its own, so that resolveMembers can
// rank it below the group nickname.
QCoro::Task<GroupMemberSettings> GroupChatService::_groupMemberSettings(QString conversationId)
{
    auto reading = providers().readAsync(chatIdentityStoreProvider);
    std::shared_ptr<ChatIdentityStore> identities = co_await std::move(reading);
    const IdentityProfile group = identities->getGroupMember(conversationId);
    const IdentityProfile ai = identities->getAi(conversationId);
    GroupMemberSettings settings;
    settings.avatarPath = group.avatarPath ? group.avatarPath : ai.avatarPath;
    settings.nickname = group.name;
    settings.rolePrompt = group.groupRolePrompt;
    settings.sessionAiNickname = ai.name;
    co_return settings;
}

// Puts the conversation's own prompt first, then adds those of other conversations with the same
// code. Pass collectShared as true only with a non-empty code, as both callers do: an empty one
// would match each syncing conversation that has no code.
QCoro::Task<QString> GroupChatService::_collectRolePrompt(
    QString conversationId, QString code, bool collectShared)
{
    QStringList prompts;
    auto readingOwn = m_conversations->getSettings(conversationId);
    const ConversationSettings own = co_await std::move(readingOwn);
    if (const QString prompt = trimmedBoth(own.systemPrompt().value_or(QString())); !prompt.isEmpty())
        prompts.append(prompt);
    if (collectShared) {
        auto listing = m_conversations->watchAllStreamSource();
        const QList<Conversation> all = co_await std::move(listing);
        for (const Conversation& conversation : all) {
            if (conversation.id() == conversationId)
                continue;
            auto readingSettings = m_conversations->getSettings(conversation.id());
            const ConversationSettings settings = co_await std::move(readingSettings);
            if (!settings.memorySync() || codeOf(settings) != code)
                continue;
            const QString prompt = trimmedBoth(settings.systemPrompt().value_or(QString()));
            // Identical prompts are taken once, so an own prompt "A" beside shared "A" and "B"
            // gives two entries, and two conversations with the same prompt need no merge.
            if (!prompt.isEmpty() && !prompts.contains(prompt))
                prompts.append(prompt);
        }
    }
    if (prompts.isEmpty())
        co_return QString();
    // A single prompt is returned word for word; the merger is brought in only from two upwards.
    if (prompts.size() == 1) {
        QString only = prompts.first();
        co_return only;
    }
    // The getter captures a copy of the weak pointer rather than the service, and defaultClient
    // checks it again when called.
    GroupRolePromptMerger merger(
        m_container.data(), [container = m_container] { return defaultClient(container); });
    auto merging = merger.merge(prompts);
    QString merged = co_await std::move(merging);
    co_return merged;
}

QCoro::Task<QList<GroupMember>> GroupChatService::resolveMembers(QStringList memberIds)
{
    auto listing = m_conversations->watchAllStreamSource();
    const QList<Conversation> all = co_await std::move(listing);
    QHash<QString, Conversation> byId;
    for (const Conversation& conversation : all)
        byId.insert(conversation.id(), conversation);

    // Runs parallel to memberIds by index, so the second loop can pair them by position; an id
    // given twice yields two members.
    QList<ConversationSettings> settingsOf;
    for (const QString& id : memberIds) {
        auto reading = m_conversations->getSettings(id);
        ConversationSettings settings = co_await std::move(reading);
        settingsOf.append(settings);
    }

    QList<GroupMember> members;
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        const QString& id = memberIds.at(i);
        const ConversationSettings& settings = settingsOf.at(i);
        const QString code = codeOf(settings);
        const bool collectShared = settings.memorySync() && !code.isEmpty();
        auto readingRecord = _groupMemberSettings(id);
        const GroupMemberSettings record = co_await std::move(readingRecord);

        // The name is chosen in the order group nickname, AI nickname, conversation title, "AI".
        // An AI nickname of "AI" counts as not set, since it is the default: with no group
        // nickname, a conversation titled "旅行" and nicknamed "AI" appears as "旅行".
        QString name = trimmedBoth(record.nickname);
        if (name.isEmpty()) {
            name = byId.contains(id) ? byId.value(id).title() : QStringLiteral("AI");
            const QString aiName = trimmedBoth(record.sessionAiNickname);
            if (!aiName.isEmpty() && aiName != QStringLiteral("AI"))
                name = aiName;
        }
        QString rolePrompt = trimmedBoth(record.rolePrompt);
        // A stored group prompt replaces the collected ones entirely, which also spares the reads
        // and a possible merge.
        if (rolePrompt.isEmpty()) {
            auto collecting = _collectRolePrompt(id, code, collectShared);
            rolePrompt = co_await std::move(collecting);
        }
        members.append(GroupMember { id, name, code, settings.model(), record.nickname, rolePrompt });
    }
    co_return members;
}

// Follows the same rule as resolveMembers, stored prompt first and collected ones otherwise.
// Change both together, or the published prompt will differ from the one a member speaks under.
QCoro::Task<QString> GroupChatService::effectiveRolePromptFor(QString conversationId)
{
    auto reading = m_conversations->getSettings(conversationId);
    const ConversationSettings settings = co_await std::move(reading);
    const QString code = codeOf(settings);
    const bool collectShared = settings.memorySync() && !code.isEmpty();
    auto readingRecord = _groupMemberSettings(conversationId);
    const GroupMemberSettings record = co_await std::move(readingRecord);
    QString stored = trimmedBoth(record.rolePrompt);
    if (!stored.isEmpty())
        co_return stored;
    auto collecting = _collectRolePrompt(conversationId, code, collectShared);
    QString collected = co_await std::move(collecting);
    co_return collected;
}

// Keeps own memories ahead of shared ones, which follow in the order of the conversation listing.
// Another conversation contributes only if its memory sync is on and its normalised code equals
// the member's; nothing is filtered for repeats.
QCoro::Task<QList<ImportantMemory>> GroupChatService::memoriesFor(GroupMember member)
{
    auto readingOwn = m_memories->readAll(member.conversationId);
    QList<ImportantMemory> memories = co_await std::move(readingOwn);
    if (!member.memoryCode.isEmpty()) {
        auto listing = m_conversations->watchAllStreamSource();
        const QList<Conversation> all = co_await std::move(listing);
        for (const Conversation& conversation : all) {
            if (conversation.id() == member.conversationId)
                continue;
            auto readingSettings = m_conversations->getSettings(conversation.id());
            const ConversationSettings settings = co_await std::move(readingSettings);
            if (!settings.memorySync() || codeOf(settings) != member.memoryCode)
                continue;
            auto readingShared = m_memories->readAll(conversation.id());
            const QList<ImportantMemory> shared = co_await std::move(readingShared);
            memories.append(shared);
        }
    }
    co_return memories;
}

void GroupChatService::shuffle(QList<GroupMember>& members, quint64 seed)
{
    // The generator takes a 32-bit seed, so the halves of the 64-bit value are combined with XOR
    // and both influence the order; a high half of 1 and a low half of 2 seed it with 3.
    QRandomGenerator generator(quint32(seed) ^ quint32(seed >> 32));
    for (qsizetype i = members.size() - 1; i > 0; --i) {
        // bounded excludes its upper limit, so i + 1 lets an item stay where it is. Three members
        // draw from 0 to 2, then from 0 to 1, which gives 3 × 2 = 6 orders. Lists of none or one
        // never enter the loop.
        const qsizetype j = qsizetype(generator.bounded(quint32(i + 1)));
        members.swapItemsAt(i, j);
    }
}

QList<GroupMember> GroupChatService::shuffledRemaining(
    const QList<GroupMember>& members, const QSet<QString>& spoken) const
{
    QList<GroupMember> remaining;
    for (const GroupMember& member : members)
        if (!spoken.contains(member.conversationId))
            remaining.append(member);
    const std::function<quint64()> seed = providers().read(groupOrderSeedProvider);
    // An empty function from the provider falls back to the system generator instead of being
    // called, which would throw.
    shuffle(remaining, seed ? seed() : QRandomGenerator::system()->generate64());
    return remaining;
}

// The match is lazy, so two reasoning blocks are removed one by one and the text between them
// survives. An opening tag with no closing one does not match and stays in the text.
QString GroupChatService::_plainContent(const QString& text)
{
    static const QRegularExpression thinking(QStringLiteral("<thinking>\\n?[\\s\\S]*?\\n?</thinking>"));
    QString plain = text;
    if (plain.contains(QStringLiteral("<thinking>")))
        plain.remove(thinking);
    return trimmedBoth(plain);
}

// The stored speaker name wins, then the user role, then a "〈name〉" lead in the text, and last
// "AI". An assistant message "〈小雨〉你好" without a stored name yields speaker "小雨" and text "你好".
// With a stored name the lead is left to stripRepeatedNamePrefixes.
std::pair<QString, QString> GroupChatService::_splitSpeaker(const ChatMessage& message)
{
    static const QRegularExpression lead(QStringLiteral("^〈([^〉]+)〉"));
    QString plain = _plainContent(message.content());
    QString speaker = trimmedBoth(message.speakerName().value_or(QString()));
    if (speaker.isEmpty()) {
        if (message.role() == MessageRole::user) {
            speaker = QStringLiteral("用户");
        } else if (const QRegularExpressionMatch m = lead.match(plain); m.hasMatch()) {
            speaker = m.captured(1);
            plain = trimmedStart(plain.mid(m.capturedEnd()));
        } else {
            speaker = QStringLiteral("AI");
        }
    }
    return { stripRepeatedNamePrefixes(plain), speaker };
}

// Order matters here: memories, role prompt, instruction and background go first as system
// messages, so that the transcript ends the request.
QList<AiMessage> GroupChatService::buildMessages(const GroupBudgetResult& budget, bool someoneAnswered,
    const NameMap& names, const GroupMember& member, const QString& userName, const QStringList& blacklist)
{
    const QString self = member.effectiveName();
    QList<AiMessage> messages;

    if (!budget.memories.isEmpty()) {
        QStringList own;
        QList<std::pair<QString, QStringList>> others;
        for (const ImportantMemory& memory : budget.memories) {
            const QString& conversation = memory.conversationId();
            // The tests run from most to least specific. A general memory from another member's
            // conversation is listed under that member, because hasName is asked before the scope;
            // the "[通用]" mark is reached only for conversations outside the names.
            if (conversation == member.conversationId
                || (memory.scope() == QStringLiteral("role") && memory.scopeKey() == self)) {
                own.append(memory.summary());
            } else if (hasName(names, conversation)) {
                const QString name = nameFor(names, conversation);
                // Groups are found by name and not by id, so two members with the same name share
                // one block; a list instead of a hash keeps the order of first appearance.
                auto group = std::find_if(
                    others.begin(), others.end(), [&](const auto& g) { return g.first == name; });
                if (group == others.end())
                    others.append({ name, { memory.summary() } });
                else
                    group->second.append(memory.summary());
            } else if (memory.scope() == QStringLiteral("general")) {
                own.append(QStringLiteral("[通用] ") + memory.summary());
            } else {
                own.append(memory.summary());
            }
        }
        QString block = QStringLiteral("【") + self + QStringLiteral(" 的长期记忆（需遵守）】");
        // Reached when memories exist but all belong to other members; the placeholder shows the
        // model that its own list is empty.
        if (own.isEmpty())
            block += QStringLiteral("\n- （暂无）");
        for (const QString& line : own)
            block += QStringLiteral("\n- ") + line;
        messages.append(systemMessage(block));
        if (!others.isEmpty()) {
            QString other = QStringLiteral("【群内其他角色的记忆（仅供了解，不要当成你自己的经历）】");
            for (const auto& [name, lines] : others) {
                other += QStringLiteral("\n[") + name + QStringLiteral("]");
                for (const QString& line : lines)
                    other += QStringLiteral("\n  - ") + line;
            }
            messages.append(systemMessage(other));
        }
    }

    if (!trimmedBoth(budget.rolePrompt).isEmpty())
        messages.append(systemMessage(QStringLiteral("【你的角色设定（必须遵守）】\n") + budget.rolePrompt));

    messages.append(systemMessage(instructionFor(self, userName, someoneAnswered)));

    if (!budget.sharedHistories.isEmpty()) {
        QString background = QStringLiteral("【同记忆库编码其他会话的上下文（背景参考，不是本群发言）】");
        for (const auto& [conversationId, history] : budget.sharedHistories) {
            if (history.isEmpty())
                continue;
            background += QStringLiteral("\n[会话 ") + conversationId + QStringLiteral("]");
            for (const ChatMessage& message : history)
                background += QStringLiteral("\n  ") + _splitSpeaker(message).second + QStringLiteral(": ")
                    + MemoryBlacklist::withheld(_plainContent(message.content()), blacklist);
        }
        messages.append(systemMessage(background));
    }

    for (const ChatMessage& message : budget.groupHistory) {
        const auto [plain, speaker] = _splitSpeaker(message);
        // Answers of all members carry the assistant role, this member's and the others' alike;
        // only the from attribute tells the model who spoke.
        const QString role
            = message.role() == MessageRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
        messages.append(AiMessage { role,
            QStringLiteral("<msg from=\"") + speaker + QStringLiteral("\">")
                + MemoryBlacklist::withheld(plain, blacklist) + QStringLiteral("</msg>"),
            {} });
    }
    // When a member spoke last, a short user message is added so that the request ends on a user
    // turn and asks this member to go on.
    if (!budget.groupHistory.isEmpty() && budget.groupHistory.last().role() == MessageRole::assistant)
        messages.append(AiMessage { QStringLiteral("user"),
            QStringLiteral("请结合上面的对话，以「") + self + QStringLiteral("」的身份接着说。"), {} });
    return messages;
}

// Shared by modelFor and ask, so the model that is reported and the model that is asked follow one
// rule. A blank model name counts as none, and an empty result means the default.
QCoro::Task<std::optional<QString>> GroupChatService::_ownModelOf(GroupMember member)
{
    auto readingRepository = providers().readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(readingRepository);
    const QString model = trimmedBoth(member.model.value_or(QString()));
    if (repository->loadAiServiceConfig().isDeepSeek() && !model.isEmpty())
        co_return model;
    co_return std::nullopt;
}

QCoro::Task<QString> GroupChatService::modelFor(GroupMember member)
{
    auto owning = _ownModelOf(member);
    const std::optional<QString> own = co_await std::move(owning);
    if (own)
        co_return *own;
    auto reading = providers().readAsync(globalModelProvider);
    QString global = co_await std::move(reading);
    co_return global;
}

QCoro::Task<GroupReply> GroupChatService::ask(std::shared_ptr<ChatCancelToken> token, GroupMember member,
    QList<AiMessage> messages, bool webSearch, ConversationSettings groupSettings, bool thinking)
{
    auto owning = _ownModelOf(member);
    const std::optional<QString> model = co_await std::move(owning);
    std::shared_ptr<AiProvider> provider;
    if (model) {
        auto resolving = aiProviderForModel(m_container.data(), *model);
        provider = co_await std::move(resolving);
    } else {
        auto resolving = providers().readAsync(aiProviderProvider);
        provider = co_await std::move(resolving);
    }

    AiRequestOptions options;
    options.thinking = thinking;
    options.webSearch = webSearch;
    options.temperature = groupSettings.temperature();
    options.systemPrompt = groupSettings.systemPrompt();
    options.reasoningEffort = groupSettings.reasoningEffort();
    // Without a limit in the group's settings, maxTokens keeps the default of the options.
    if (groupSettings.maxOutputTokens())
        options.maxTokens = int(*groupSettings.maxOutputTokens());

    QString answer;
    QString reasoning;
    QSet<AiFeature> failed;
    int retries = 0;
    std::optional<QString> notice;

    // Each attempt overwrites answer and reasoning, so text from a refused attempt is never joined
    // to the next one. A token cancelled before the first attempt gives an empty reply without a
    // request.
    while (!token->isCancelled()) {
        auto collecting = collectStream(provider, messages, options, token, StreamProgress {});
        CollectedStream collected = co_await std::move(collecting);
        answer = std::move(collected.answer);
        reasoning = std::move(collected.reasoning);
        // The failure comes back beside the collected text instead of being thrown, which lets a
        // stop return the partial answer even if the stream ended with an error.
        const std::exception_ptr failure = collected.failure;
        if (!failure || token->isCancelled())
            break;

        const std::optional<FeatureFailure> recognised = recognizeFeatureFailure(failure);
        // A feature refused twice ends the turn, because switching it off has already been tried.
        // If thinking is refused and then search, the third request runs without both and the
        // notice holds both parts joined by "；".
        if (!recognised || retries >= 4 || failed.contains(recognised->feature()))
            std::rethrow_exception(failure);
        failed.insert(recognised->feature());
        if (recognised->feature() == AiFeature::thinking)
            options.thinking = false;
        else if (recognised->feature() == AiFeature::search)
            options.webSearch = false;
        // An image or file refusal changes nothing here: group requests carry no attachments, so
        // the same request goes once more and a second refusal ends the turn.
        addNoticePart(notice, recognised->notice());
        ++retries;
    }

    GroupReply reply;
    reply.answer = stripRepeatedNamePrefixes(answer);
    if (!reasoning.isEmpty())
        reply.thinking = reasoning;
    reply.notice = notice;
    co_return reply;
}

// Holds a function rather than a number, so that each call of shuffledRemaining draws a new seed.
const di::Provider<std::function<quint64()>> groupOrderSeedProvider(
    "groupOrderSeedProvider", [](di::Ref) -> std::function<quint64()> {
        return [] { return QRandomGenerator::system()->generate64(); };
    });

namespace {

// Nobody awaits this task, so a failure has to be caught here and handed to the entry, or it would
// be lost. The entry is held weakly: if it is gone when loading ends, the result is dropped.
QCoro::Task<void> publishRolePrompt(QCoro::Task<std::shared_ptr<MessageStore>> messageOpening,
    QCoro::Task<std::shared_ptr<ConversationStore>> conversationOpening,
    QCoro::Task<std::shared_ptr<ImportantMemoryStore>> memoryOpening,
    QPointer<di::ProviderContainer> container, std::weak_ptr<LiveValue<QString>> entry,
    QString conversationId)
{
    std::exception_ptr error;
    try {
        std::shared_ptr<MessageStore> messages = co_await std::move(messageOpening);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationOpening);
        std::shared_ptr<ImportantMemoryStore> memories = co_await std::move(memoryOpening);
        // Lives in the coroutine frame until the read below has finished, as that read works
        // through the service. If the container is gone by then, providers() throws and the entry
        // fails.
        GroupChatService service(container.data(), messages, conversations, memories);
        auto reading = service.effectiveRolePromptFor(conversationId);
        const QString prompt = co_await std::move(reading);
        if (auto live = entry.lock())
            live->publish(prompt);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (auto live = entry.lock())
        live->fail(error);
}

} // namespace

const di::Family<LiveValue<QString>> effectiveGroupRolePromptProvider(
    "effectiveGroupRolePromptProvider", [](di::Ref ref, const QString& conversationId) {
        auto live = std::make_shared<LiveValue<QString>>();
        std::weak_ptr<LiveValue<QString>> weak = live;
        // The callback holds a weak pointer, so registering it does not keep the value alive.
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->close();
        });
        // The stores are watched here, while the entry is being built, so ref need not be carried
        // into the coroutine. The identity store is only read later through the container and not
        // watched, which is why saving a group role prompt calls for an invalidation.
        auto messages = ref.watchAsync(messageStoreProvider);
        auto conversations = ref.watchAsync(conversationStoreProvider);
        auto memories = ref.watchAsync(memoryStoreProvider);
        // The returned task is dropped: a QCoro task starts at once and runs on detached, with its
        // parameters held by value in its frame.
        publishRolePrompt(std::move(messages), std::move(conversations), std::move(memories),
            &ref.container(), live, conversationId);
        return live;
    });
