#pragma once

#include "ai/memory_extraction.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AiProvider;
class ImportantMemoryStore;
class SettingsRepository;

// What becomes of a memory candidate the model extracted after a reply, the same in single and
// group chats: a weak or blocked one is dropped; an exact repeat of a stored memory bumps its
// count; a repeat in other words (the model decides) marks that memory used; anything else is
// stored, and every so many new memories the conversation's memories are curated.
class MemoryCandidateKeeper {
public:
    // Which stored memories a candidate can repeat: any of the conversation's (single chats), or
    // only those of its own scope (group chats keep a member's memories apart from general ones).
    enum class RepeatScope { wholeConversation, sameScope };

    static constexpr double minimumImportance = 0.85;
    static constexpr qint64 curationCount = 6;
    static constexpr qint64 curationIntervalMs = 1'800'000;

    MemoryCandidateKeeper(
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository);

    // Important enough, and neither the candidate nor what the user wrote is blocked.
    static bool isWorthKeeping(const std::optional<MemoryExtraction>& extraction,
        const QStringList& blacklist, const QString& userText);

    // Keeps `fresh` among the conversation's `existing` memories; true when it was stored as a
    // new memory.
    QCoro::Task<bool> keep(std::shared_ptr<AiProvider> provider, ImportantMemory fresh,
        QList<ImportantMemory> existing, QString deviceId, RepeatScope scope);

    // Counts one new memory and curates when enough have come and the last curation is long
    // enough ago; `onMemoriesChanged` then runs. A failed curation is silent and leaves the count
    // and the time, so the next new memory tries again.
    QCoro::Task<void> curateNowAndThen(std::shared_ptr<AiProvider> provider, QString conversationId,
        QString deviceId, std::function<void()> onMemoriesChanged);

private:
    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<SettingsRepository> m_repository;
};
