/*
 * Runs one group send from the user's row to the last member's turn. Everything the turns need in
 * common is prepared first: members, shared histories, each member's window and the blacklist. The
 * turns then run strictly one after another, each reading the stored group messages again so that
 * it sees the answers before it. The cancel token is checked between the steps, and a member's
 * error is turned into a row so that the others still get their turn. Notices, the transcript and
 * the last failure gather across all turns and decide at the end what is returned, thrown or
 * passed on to the memory extraction.
 */
#include "features/chat/application/group_chat_runner.h"

#include "ai/context/group_context_budget.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_blacklist.h"
#include "ai/model_catalog.h"
#include "core/state_error.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/ai_authorization.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/chat_error_wording.h"
#include "features/chat/application/group_chat_service.h"
#include "features/chat/application/group_memory_extraction.h"
#include "features/chat/application/unanswered_question.h"
#include "settings/chat_identity_store.h"
#include "settings/settings_repository.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {

// Every new row of a send is built here. For a member's row the speaker id is the member's
// conversation id; the user and the failure rows use the fixed ids from the header.
ChatMessage groupRow(const QString& content, const QString& conversationId, const QString& deviceId,
    MessageRole role, const QString& speakerName, const QString& speakerId)
{
    ChatMessage::CreateOptions options;
    options.speakerName = speakerName;
    options.speakerId = speakerId;
    return ChatMessage::create(content, conversationId, deviceId, role, options);
}

// Trims and upper-cases, so " ab1 " gives "AB1". The result is compared with a member's code as
// that stands, so the member's code must already have this form to match.
QString codeOf(const ConversationSettings& settings)
{
    return settings.memoryCode().value_or(QString()).trimmed().toUpper();
}

} // namespace

GroupChatRunner::GroupChatRunner(std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories,
    std::shared_ptr<ChatIdentityStore> identities, std::shared_ptr<SettingsRepository> repository,
    std::shared_ptr<GroupChatService> service, PlatformComplianceConfig compliance)
    : m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
    , m_identities(std::move(identities))
    , m_repository(std::move(repository))
    , m_service(std::move(service))
    , m_compliance(std::move(compliance))
{
}

QCoro::Task<std::optional<QString>> GroupChatRunner::run(std::shared_ptr<ChatCancelToken> token,
    Conversation conversation, SendRequest send, GroupSendCallbacks callbacks)
{
    // Comes before the first write, so a refused consent leaves no row behind.
    ensureAiAuthorized(*m_repository, m_compliance);
    // These references point into the coroutine's own parameters, which live in its frame, and so
    // they stay valid across every await below.
    const QString& conversationId = send.conversationId;
    const QString& deviceId = send.deviceId;
    const QString& deviceName = send.deviceName;
    const QString& text = send.text;
    const bool webSearch = send.webSearch;
    const bool thinking = send.thinking;
    const auto& onMemoriesChanged = callbacks.onMemoriesChanged;
    const auto& onMemberStart = callbacks.onMemberStart;
    const ClientGetter& clientGetter = callbacks.clientGetter;

    auto readingSettings = m_conversations->getSettings(conversationId);
    const ConversationSettings settings = co_await std::move(readingSettings);

    // The user's profile name comes first, then the device name, then 我. Both names are trimmed,
    // so one of spaces only counts as missing.
    QString userName = m_identities->getUser().name.trimmed();
    if (userName.isEmpty())
        userName = deviceName.trimmed().isEmpty() ? QStringLiteral("我") : deviceName.trimmed();

    ChatMessage userRow;
    if (send.askedAgain) {
        // The unanswered question asked again: one row, now with this text.
        ChatMessage::Changes again;
        again.content = text.trimmed();
        userRow = send.askedAgain->question.copyWith(again).touch(deviceId);
    } else {
        userRow = groupRow(
            text.trimmed(), conversationId, deviceId, MessageRole::user, userName, userSpeakerId());
    }
    // The question is stored before the members are resolved or asked, so a later error cannot
    // lose it. The callback gets the id only once the write has succeeded.
    auto writingUser = m_messages->insertOrMerge(userRow);
    co_await std::move(writingUser);
    if (callbacks.onQuestionStored)
        callbacks.onQuestionStored(userRow.id());
    if (send.askedAgain) {
        // The turns that did not answer it are over: asked again, it is answered afresh.
        for (const ChatMessage& note : send.askedAgain->notes) {
            // The old notes go only after the question is stored again; if that write fails, the
            // earlier exchange is still complete.
            auto takingBack = m_messages->deleteSingle(conversationId, note.id(), deviceId);
            co_await std::move(takingBack);
        }
    }
    auto touchingUser = m_conversations->touch(conversationId);
    co_await std::move(touchingUser);

    auto resolving = m_service->resolveMembers(conversation.memberIds());
    const QList<GroupMember> members = co_await std::move(resolving);
    if (members.isEmpty())
        throw StateError(QStringLiteral("群聊还没有成员，请到会话设置里添加成员"));

    // The background of each member that shares a memory code with single conversations.
    QHash<QString, GroupContextBudget::SharedHistories> shared;
    {
        // The conversations are listed once for all members; settings and messages are read per
        // member, because each may have another code.
        auto listing = m_conversations->watchAllStreamSource();
        const QList<Conversation> all = co_await std::move(listing);
        for (const GroupMember& member : members) {
            // A member without a code gets no entry, and the lookup in its turn then yields an
            // empty list.
            if (member.memoryCode.isEmpty())
                continue;
            GroupContextBudget::SharedHistories histories;
            for (const Conversation& other : all) {
                // Groups are skipped, and so is the member's own conversation, which is not
                // background from elsewhere.
                if (other.id() == member.conversationId || other.isGroup())
                    continue;
                auto readingOther = m_conversations->getSettings(other.id());
                const ConversationSettings otherSettings = co_await std::move(readingOther);
                if (!otherSettings.memorySync() || codeOf(otherSettings) != member.memoryCode)
                    continue;
                auto readingMessages = m_messages->readAll(other.id());
                const QList<ChatMessage> otherMessages = co_await std::move(readingMessages);
                // The whole history is handed over; cutting it to size is left to the allocation
                // in the member's turn.
                histories.append({ other.id(), otherMessages });
            }
            shared.insert(member.conversationId, histories);
        }
    }

    // Each member's request goes to its own model; a share of a window larger than that model's
    // would build a request the model refuses.
    const qint64 groupWindow = settings.contextLimit().value_or(defaultWindow);
    // Filled before the first turn and outside the per-member error handling, so an error in
    // choosing a model ends the send instead of becoming a failure row.
    QHash<QString, qint64> windows;
    for (const GroupMember& member : members) {
        auto choosing = m_service->modelFor(member);
        const QString model = co_await std::move(choosing);
        // The smaller limit wins: with a group limit of 256000 and a model window of 128000 the
        // member gets 128000; with a group limit of 32000 it gets 32000.
        windows.insert(member.conversationId,
            std::min(groupWindow, ModelCatalog::windowFor(ModelCatalog::canonicalize(model))));
    }
    // A stored value of zero or less still gives one round, so a send asks each member at least
    // once unless it is stopped.
    const qint64 rounds = std::max<qint64>(1, settings.groupRounds());
    const qint64 textTokens = TokenEstimator::estimate(text);
    const QStringList blacklist = m_repository->memoryBlacklist();
    GroupChatService::NameMap names;
    for (const GroupMember& member : members)
        names.append({ member.conversationId, member.effectiveName() });

    // Holds only real answers, without thinking or name prefix. Placeholders and failure rows stay
    // out, so no memory is drawn from them.
    QList<GroupTranscriptEntry> transcript;
    QStringList notices;
    // Passed to each later request, and at the end it decides whether a failure is thrown. An
    // empty turn does not set it.
    bool someoneAnswered = false;
    bool stopped = false;
    std::exception_ptr lastFailure;

    // Three members and two rounds make up to six requests, one at a time. A break leaves only the
    // inner loop, so the stopped flag is what ends the rounds.
    for (qint64 round = 0; round < rounds && !stopped && !token->isCancelled(); ++round) {
        const QList<GroupMember> order = m_service->shuffledRemaining(members, {});
        for (const GroupMember& member : order) {
            // Members not yet reached when the user stops get no row at all.
            if (token->isCancelled()) {
                stopped = true;
                break;
            }
            const QString speaker = member.effectiveName();
            // Carries the error out of the catch block, because C++ does not allow co_await inside
            // a handler and the failure row has to be written with one.
            std::exception_ptr failure;
            try {
                if (onMemberStart)
                    onMemberStart(member);
                // Read anew in every turn: the answers stored by earlier members are part of what
                // this member replies to.
                auto readingGroup = m_messages->readAll(conversationId);
                QList<ChatMessage> history = co_await std::move(readingGroup);
                // The question goes to every member once, also beside a copy stored elsewhere.
                const QSet<QString> copies = UnansweredQuestion::earlierCopies(history, userRow);
                history.removeIf([&copies](const ChatMessage& row) { return copies.contains(row.id()); });
                auto readingMemories = m_service->memoriesFor(member);
                QList<ImportantMemory> memories = co_await std::move(readingMemories);
                // Memories about a blocked topic are withheld before the split, so that the
                // truncation notices speak only of what could have been sent.
                memories.removeIf([&blacklist](const ImportantMemory& memory) {
                    return MemoryBlacklist::matches(memory.summary(), blacklist);
                });
                // The question's id and token estimate are passed along with the history that
                // contains its row. The memories and the history have already lost what must not
                // be sent, so neither takes up a share of the window.
                const GroupBudgetResult budget
                    = GroupContextBudget::allocate(windows.value(member.conversationId), history,
                        members.size(), memories, shared.value(member.conversationId), speaker,
                        member.rolePrompt, textTokens, userRow.id());
                // Added per turn, so a member cut short in two rounds is named twice. For member A
                // and section S the text is "A 的S过长，已截断".
                for (const GroupTruncationNotice& notice : budget.notices)
                    notices.append(notice.member + QStringLiteral(" 的") + notice.section
                        + QStringLiteral("过长，已截断"));

                const QList<AiMessage> request = GroupChatService::buildMessages(
                    budget, someoneAnswered, names, member, userName, blacklist);
                auto asking = m_service->ask(token, member, request, webSearch, settings, thinking);
                const GroupReply reply = co_await std::move(asking);
                // Read right after the reply, since a stop can end the request with part of an
                // answer. The branches below use this one value, while a stop that arrives during
                // the writes is caught by the next check of the token.
                const bool cancelled = token->isCancelled();

                // Three outcomes: an answer is stored even when cut short by a stop, a stop
                // without any text leaves no row, and an empty answer without a stop gets the
                // placeholder row.
                if (!reply.answer.isEmpty()) {
                    QString content;
                    if (reply.thinking)
                        content = QStringLiteral("<thinking>\n") + *reply.thinking
                            + QStringLiteral("\n</thinking>\n");
                    // The name goes after the thinking block and directly before the answer, as in
                    // 〈A〉Hello.
                    content += QStringLiteral("〈") + speaker + QStringLiteral("〉") + reply.answer;
                    auto writing = m_messages->insertOrMerge(groupRow(content, conversationId, deviceId,
                        MessageRole::assistant, speaker, member.conversationId));
                    co_await std::move(writing);
                    auto touching = m_conversations->touch(conversationId);
                    co_await std::move(touching);
                    if (reply.notice)
                        notices.append(speaker + QStringLiteral("：") + *reply.notice);
                    // Reached only after the row is written, so an answer that could not be stored
                    // does not count as one.
                    transcript.append({ reply.answer, speaker });
                    someoneAnswered = true;
                    if (cancelled) {
                        stopped = true;
                        break;
                    }
                } else if (cancelled) {
                    stopped = true;
                    break;
                } else {
                    // Stored under the member's own name and id, so the turn shows as having taken
                    // place; it does not count as an answer.
                    auto writing = m_messages->insertOrMerge(groupRow(emptyTurnText(speaker), conversationId,
                        deviceId, MessageRole::assistant, speaker, member.conversationId));
                    co_await std::move(writing);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure)
                continue;
            // An error after a stop is taken as a result of the stop: it gets no failure row and
            // is not kept as the last failure.
            if (token->isCancelled()) {
                stopped = true;
                break;
            }
            // Each failure replaces the one before. It is thrown at the end only if nobody
            // answered.
            lastFailure = failure;
            // A failure of this row's own write ends the send with that error.
            auto writing = m_messages->insertOrMerge(groupRow(QStringLiteral("〈系统〉") + speaker
                    + QStringLiteral(" 回复失败：") + friendlyChatError(failure),
                conversationId, deviceId, MessageRole::assistant, QStringLiteral("系统"), systemSpeakerId()));
            co_await std::move(writing);
        }
    }

    // Read again because a stop can arrive during the last turn, after the loop's own checks.
    const bool cancelled = token->isCancelled();
    // If one member failed and the rest gave empty answers, the failure is thrown; if all were
    // merely empty, the send ends normally. After a stop nothing is thrown, and the notice below
    // tells of it instead.
    if (!cancelled && !someoneAnswered && lastFailure)
        std::rethrow_exception(lastFailure);
    if (cancelled)
        notices.append(QStringLiteral("已停止生成"));

    // A stopped exchange may be incomplete and one without answers has nothing to remember, so
    // neither is handed on.
    if (settings.autoMemory() && !cancelled && !transcript.isEmpty())
        // Not awaited: the send is done; the memory work runs behind it on the group's queue.
        (void)_extractGroupMemoryOnce(
            members, conversationId, deviceId, onMemoriesChanged, transcript, clientGetter, text.trimmed());

    // Nothing is returned when there is nothing to tell, so callers need not test for an empty
    // text.
    if (notices.isEmpty())
        co_return std::nullopt;
    co_return notices.join(QStringLiteral("；"));
}

// Not a coroutine itself: it hands back the queue's task. Everything is passed by value and the
// extraction object shares ownership of its stores, so the job does not depend on this runner,
// which may be gone by the time its turn comes.
QCoro::Task<void> GroupChatRunner::_extractGroupMemoryOnce(QList<GroupMember> members, QString groupId,
    QString deviceId, std::function<void()> onMemoriesChanged, QList<GroupTranscriptEntry> transcript,
    ClientGetter clientGetter, QString userText)
{
    return GroupMemoryExtraction::queue(std::make_shared<GroupMemoryExtraction>(m_memories, m_repository),
        std::move(members), std::move(groupId), std::move(deviceId), std::move(onMemoriesChanged),
        std::move(transcript), std::move(clientGetter), std::move(userText));
}
