#pragma once

#include "ai/ai_message.h"
#include "ai/context/group_budget_result.h"
#include "base/di/provider.h"
#include "base/live_value.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "features/chat/group_member.h"
#include "features/chat/group_reply.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace di {
class ProviderContainer;
}
class ChatCancelToken;
class ConversationStore;
class ImportantMemoryStore;
class MessageStore;

// A group member's identity as the identity store keeps it.
struct GroupMemberSettings {
    std::optional<QString> avatarPath;
    QString nickname;
    QString rolePrompt;
    QString sessionAiNickname = QStringLiteral("AI");
};

// Everything one member's turn of a group chat needs: who the members are, their role prompts and
// memories, the request of a turn (memory blocks, role, instruction, shared background, the group
// transcript with speaker tags), the streamed answer with feature fallbacks, and the cleaning of
// speaker markers that models like to repeat. Built for one send; keeps no state of its own.
class GroupChatService {
public:
    using NameMap = QList<std::pair<QString, QString>>;

    GroupChatService(di::ProviderContainer* container, std::shared_ptr<MessageStore> messages,
        std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories);

    // One member per id, in the order of the ids; a deleted member conversation still answers
    // (default settings, its stored identity, else "AI").
    QCoro::Task<QList<GroupMember>> resolveMembers(QStringList memberIds);
    // Its own live memories, then those of every conversation sharing its memory code.
    QCoro::Task<QList<ImportantMemory>> memoriesFor(GroupMember member);
    // The members that have not spoken, in a random order drawn afresh on each call.
    QList<GroupMember> shuffledRemaining(
        const QList<GroupMember>& members, const QSet<QString>& spoken) const;
    // The request of one member's turn. `names` maps every member's conversation id to its
    // effective name, in member order. A transcript or background message that touches a topic
    // of the `blacklist` goes as the blacklist's placeholder.
    static QList<AiMessage> buildMessages(const GroupBudgetResult& budget, bool someoneAnswered,
        const NameMap& names, const GroupMember& member, const QString& userName,
        const QStringList& blacklist);
    // The model a member's turn goes to: its own on the DeepSeek service, else the default model.
    QCoro::Task<QString> modelFor(GroupMember member);
    // Streams one answer; a refused feature is switched off and the turn retried (each feature
    // once, at most four retries). A stop ends the turn with what arrived. Other failures throw.
    QCoro::Task<GroupReply> ask(std::shared_ptr<ChatCancelToken> token, GroupMember member,
        QList<AiMessage> messages, bool webSearch, ConversationSettings groupSettings, bool thinking);
    // The role prompt the conversation speaks under in groups (as member resolution gives it).
    QCoro::Task<QString> effectiveRolePromptFor(QString conversationId);

    // Removes the speaker markers that models like to repeat at the start of an answer: a
    // "〈name〉" lead, <msg from="…"> and </msg> tags, and a short "name:" lead; at most 20 rounds,
    // until a round changes nothing. A closing </msg> at the very end goes too. Never fails.
    static QString stripRepeatedNamePrefixes(const QString& text);

    // Shuffles in place with a generator seeded by `seed` (a uniform Fisher–Yates shuffle).
    static void shuffle(QList<GroupMember>& members, quint64 seed);

    QCoro::Task<QString> _collectRolePrompt(QString conversationId, QString code, bool collectShared);
    QCoro::Task<GroupMemberSettings> _groupMemberSettings(QString conversationId);
    // The member's own model when its turn goes to it (the DeepSeek service and a model named).
    QCoro::Task<std::optional<QString>> _ownModelOf(GroupMember member);
    // The message's text without reasoning and markers, and who said it.
    static std::pair<QString, QString> _splitSpeaker(const ChatMessage& message);
    // The content without reasoning blocks, trimmed.
    static QString _plainContent(const QString& text);

private:
    di::ProviderContainer& providers() const;

    QPointer<di::ProviderContainer> m_container;
    std::shared_ptr<MessageStore> m_messages;
    std::shared_ptr<ConversationStore> m_conversations;
    std::shared_ptr<ImportantMemoryStore> m_memories;
};

// The seed of each shuffle of the speaking order; tests replace it to fix the order.
extern const di::Provider<std::function<quint64()>> groupOrderSeedProvider;

// By member conversation id: the role prompt under which that conversation speaks in groups —
// its stored group role prompt when there is one, else its own system prompt, merged with those
// of the conversations sharing its memory code. Loading at first, then one value; a failure
// arrives through fail(). Rebuilt when a store is; after saving a group role prompt, invalidate
// the entry of that id.
extern const di::Family<LiveValue<QString>> effectiveGroupRolePromptProvider;
