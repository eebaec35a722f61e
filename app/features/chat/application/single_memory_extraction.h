#pragma once

#include "features/chat/application/memory_candidate_keeper.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class AiProvider;
class ImportantMemoryStore;
class SettingsRepository;

// The long-term memory work after one stored single-chat reply, run on the conversation's serial
// memory queue: extract a candidate, drop it when weak or blocked, bump an exact repeat, ask the
// model about a repeat in other words, store it, and now and then curate. Never fails and never
// shows anything: the chat screen learns of changes through the memory store.
class SingleMemoryExtraction {
public:
    SingleMemoryExtraction(
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository);

    // Queues the job and completes when it has ended (however it ended). The job holds `self`, so
    // it finishes even when the runner and the screen are gone.
    static QCoro::Task<void> queue(std::shared_ptr<SingleMemoryExtraction> self,
        std::shared_ptr<AiProvider> provider, QString answer, QString conversationId, QString deviceId,
        std::function<void()> onMemoriesChanged, QString userText);

private:
    QCoro::Task<void> job(std::shared_ptr<AiProvider> provider, QString answer, QString conversationId,
        QString deviceId, std::function<void()> onMemoriesChanged, QString userText);

    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<SettingsRepository> m_repository;
    MemoryCandidateKeeper m_keeper;
};
