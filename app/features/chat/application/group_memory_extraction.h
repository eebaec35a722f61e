#pragma once

#include "features/chat/application/group_chat_runner.h"
#include "features/chat/application/memory_candidate_keeper.h"
#include "features/chat/group_member.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ImportantMemoryStore;
class SettingsRepository;

// The long-term memory work after a whole group send, run on the group's serial memory queue:
// one candidate from the exchange, kept as a member's role memory or as a general one, an exact
// repeat bumped, a repeat in other words marked used, and now and then a curation. Never fails
// and shows nothing: the screens learn of changes through the memory store.
class GroupMemoryExtraction {
public:
    GroupMemoryExtraction(
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository);

    // Queues the job and completes when it has ended, however it ended. The job holds `self`.
    static QCoro::Task<void> queue(std::shared_ptr<GroupMemoryExtraction> self, QList<GroupMember> members,
        QString groupId, QString deviceId, std::function<void()> onMemoriesChanged,
        QList<GroupTranscriptEntry> transcript, GroupChatRunner::ClientGetter clientGetter, QString userText);

private:
    QCoro::Task<void> job(QList<GroupMember> members, QString groupId, QString deviceId,
        std::function<void()> onMemoriesChanged, QList<GroupTranscriptEntry> transcript,
        GroupChatRunner::ClientGetter clientGetter, QString userText);

    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<SettingsRepository> m_repository;
    MemoryCandidateKeeper m_keeper;
};
