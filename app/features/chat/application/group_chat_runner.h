#pragma once

#include "core/platform_compliance_config.h"
#include "data/models/conversation.h"
#include "features/chat/application/group_send_callbacks.h"
#include "features/chat/application/send_request.h"
#include "features/chat/group_member.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AiProvider;
class ChatCancelToken;
class ChatIdentityStore;
class ConversationStore;
class GroupChatService;
class ImportantMemoryStore;
class MessageStore;
class SettingsRepository;

// One line of a send's exchange, as the group memory extraction reads it.
struct GroupTranscriptEntry {
    QString content;
    QString roleName;
};

// One send in a group chat: consent, the user's row, then every member answers once per round
// (the group's number of rounds, each round in a fresh random order), one row per turn — the
// answer, a placeholder for an empty answer, or a failure row — and afterwards at most one group
// memory from the whole exchange. Lives for one send.
class GroupChatRunner {
public:
    using ClientGetter = GroupSendCallbacks::ClientGetter;

    GroupChatRunner(std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<ChatIdentityStore> identities,
        std::shared_ptr<SettingsRepository> repository, std::shared_ptr<GroupChatService> service,
        PlatformComplianceConfig compliance);

    // Gives the notices joined with "；", or nothing. Fails with the consent error, the no-members
    // error (after the user's row) or a store error outside a member's turn; a member's failure
    // becomes its failure row and the others go on. When no member answered and one failed, the
    // send fails with the last failure after every turn is stored: the question stays unanswered
    // and goes back to the user like any failed send. A stop stores what arrived and ends.
    QCoro::Task<std::optional<QString>> run(std::shared_ptr<ChatCancelToken> token, Conversation conversation,
        SendRequest send, GroupSendCallbacks callbacks);

    // Queues the one group memory of a finished send on the group's memory queue; completes when
    // that job has ended. Never fails.
    QCoro::Task<void> _extractGroupMemoryOnce(QList<GroupMember> members, QString groupId, QString deviceId,
        std::function<void()> onMemoriesChanged, QList<GroupTranscriptEntry> transcript,
        ClientGetter clientGetter, QString userText);

    static constexpr qint64 defaultWindow = 256000;
    // The speaker id of the user's rows, and of the row that tells a member's failure.
    static QString userSpeakerId() { return QStringLiteral("__user__"); }
    static QString systemSpeakerId() { return QStringLiteral("__system__"); }
    // The row of a member whose turn produced no answer.
    static QString emptyTurnText(const QString& speaker)
    {
        return QStringLiteral("〈") + speaker + QStringLiteral("〉（本次未产生回复，可再试一次）");
    }

private:
    std::shared_ptr<MessageStore> m_messages;
    std::shared_ptr<ConversationStore> m_conversations;
    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<ChatIdentityStore> m_identities;
    std::shared_ptr<SettingsRepository> m_repository;
    std::shared_ptr<GroupChatService> m_service;
    PlatformComplianceConfig m_compliance;
};
