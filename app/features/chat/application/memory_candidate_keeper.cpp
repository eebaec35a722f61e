/*
 * Decides what becomes of one extracted memory candidate, and when a conversation's memories are
 * curated. The single-chat job first asks isWorthKeeping, then hands keep the memories it has
 * read, and calls curateNowAndThen only when keep returns true, so a repeat never counts towards a
 * curation. Inside keep the plain text comparison runs before the model is asked.
 */
#include "features/chat/application/memory_candidate_keeper.h"

#include "ai/memory_blacklist.h"
#include "ai/memory_curator.h"
#include "ai/memory_deduplicator.h"
#include "base/clock.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "settings/settings_repository.h"

#include <cmath>

MemoryCandidateKeeper::MemoryCandidateKeeper(
    std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository)
    : m_memories(std::move(memories))
    , m_repository(std::move(repository))
{
}

bool MemoryCandidateKeeper::isWorthKeeping(
    const std::optional<MemoryExtraction>& extraction, const QStringList& blacklist, const QString& userText)
{
    if (!extraction)
        return false;
    // NaN needs its own test, since NaN < 0.85 is false and would let the candidate through. The
    // limit itself passes: 0.85 is kept, 0.84 is dropped.
    if (std::isnan(extraction->importance) || extraction->importance < minimumImportance)
        return false;
    // The user's own words are tested too, so a blocked topic drops the candidate even when the
    // summary phrases it differently.
    return !MemoryBlacklist::matches(extraction->summary, blacklist)
        && !MemoryBlacklist::matches(userText, blacklist);
}

QCoro::Task<bool> MemoryCandidateKeeper::keep(std::shared_ptr<AiProvider> provider, ImportantMemory fresh,
    QList<ImportantMemory> existing, QString deviceId, RepeatScope scope)
{
    const bool scoped = scope == RepeatScope::sameScope;
    const QString normalized = MemoryBlacklist::normalize(fresh.summary());
    for (const ImportantMemory& memory : existing) {
        if (MemoryBlacklist::normalize(memory.summary()) != normalized)
            continue;
        if (scoped && (memory.scope() != fresh.scope() || memory.scopeKey() != fresh.scopeKey()))
            continue;
        // Only the count is set in the edit, so a memory extracted twice before goes from 2 to 3.
        ImportantMemory::Edit change;
        change.newReextractCount = memory.reextractCount() + 1;
        auto storing = m_memories->insertOrMerge(memory.edit(deviceId, change));
        co_await std::move(storing);
        co_return false;
    }

    QList<ImportantMemory> comparable;
    for (const ImportantMemory& memory : existing)
        if (!scoped || memory.scope() == fresh.scope())
            comparable.append(memory);
    // Reached only without an exact repeat, which therefore costs no model call.
    MemoryDeduplicator deduplicator(provider);
    auto checking = deduplicator.check(fresh, comparable, memoryAuxBudget(m_repository->globalModel()));
    const DedupResult dedup = co_await std::move(checking);
    if (dedup.matchedId) {
        for (const ImportantMemory& memory : comparable) {
            if (memory.id() != *dedup.matchedId)
                continue;
            auto storing = m_memories->insertOrMerge(memory.markUsed(deviceId));
            co_await std::move(storing);
            co_return false;
        }
    }

    // Also reached when the model names an id that is not among the compared memories.
    auto storing = m_memories->insertOrMerge(fresh);
    co_await std::move(storing);
    co_return true;
}

QCoro::Task<void> MemoryCandidateKeeper::curateNowAndThen(std::shared_ptr<AiProvider> provider,
    QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged)
{
    try {
        auto counting = m_repository->incrementAutoCurateCount(conversationId);
        const qint64 count = co_await std::move(counting);
        // The fifth new memory returns here, the sixth goes on. If the last curation was only ten
        // minutes ago, the count stays and the seventh memory asks again.
        if (count < curationCount)
            co_return;
        const qint64 now = Clock::instance().nowMs();
        if (now - m_repository->lastAutoCurateMs(conversationId) < curationIntervalMs)
            co_return;

        const MemorySettings settings = m_repository->memorySettings();
        const QStringList blacklist = m_repository->memoryBlacklist();
        MemoryCurator curator(provider, m_memories);
        auto curating = curator.curate(
            blacklist, conversationId, deviceId, int(settings.maxSummaryChars), settings.keepRatio);
        co_await std::move(curating);

        // Reset only after the curation has succeeded. The time stored is the one taken before it
        // began, so the 30 minutes run from its start.
        auto resetting = m_repository->resetAutoCurate(conversationId, now);
        co_await std::move(resetting);
        if (onMemoriesChanged)
            onMemoriesChanged();
    } catch (...) {
        // A failed curation leaves the count and the time, so the next new memory tries again.
    }
}
