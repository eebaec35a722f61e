#include "features/chat/application/single_memory_extraction.h"

#include "ai/memory_blacklist.h"
#include "ai/memory_curator.h"
#include "ai/memory_deduplicator.h"
#include "ai/memory_extractor.h"
#include "core/clock.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "features/settings/data/settings_repository.h"

#include <cmath>

SingleMemoryExtraction::SingleMemoryExtraction(
    std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository)
    : m_memories(std::move(memories))
    , m_repository(std::move(repository))
{
}

QCoro::Task<void> SingleMemoryExtraction::queue(std::shared_ptr<SingleMemoryExtraction> self,
    std::shared_ptr<AiProvider> provider, QString answer, QString conversationId, QString deviceId,
    std::function<void()> onMemoriesChanged, QString userText)
{
    try {
        auto queued = ConversationMemoryMutex::run(conversationId,
            [self, provider, answer, conversationId, deviceId, onMemoriesChanged, userText]() {
                return self->job(provider, answer, conversationId, deviceId, onMemoriesChanged, userText);
            });
        co_await std::move(queued);
    } catch (...) {
        // Memory work never disturbs the chat.
    }
}

QCoro::Task<void> SingleMemoryExtraction::job(std::shared_ptr<AiProvider> provider, QString answer,
    QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged, QString userText)
{
    const MemorySettings settings = m_repository->memorySettings();
    const QStringList blacklist = m_repository->memoryBlacklist();
    const QString clause = MemoryBlacklist::promptClause(blacklist);

    MemoryExtractor extractor(provider);
    auto extracting = extractor.extract(answer, clause, int(settings.maxSummaryChars), userText);
    const std::optional<MemoryExtraction> extraction = co_await std::move(extracting);
    if (!extraction)
        co_return;
    if (std::isnan(extraction->importance) || extraction->importance < minimumImportance)
        co_return;
    if (MemoryBlacklist::matches(extraction->summary, blacklist) || MemoryBlacklist::matches(userText, blacklist))
        co_return;

    auto reading = m_memories->readAll(conversationId);
    const QList<ImportantMemory> existing = co_await std::move(reading);

    const QString normalized = MemoryBlacklist::normalize(extraction->summary);
    for (const ImportantMemory& memory : existing) {
        if (MemoryBlacklist::normalize(memory.summary()) != normalized)
            continue;
        ImportantMemory::Edit change;
        change.newReextractCount = memory.reextractCount() + 1;
        auto storing = m_memories->insertOrMerge(memory.edit(deviceId, change));
        co_await std::move(storing);
        co_return;
    }

    const ImportantMemory fresh = ImportantMemory::create(
        conversationId, deviceId, extraction->summary, extraction->tags, extraction->importance);

    MemoryDeduplicator deduplicator(provider);
    auto checking = deduplicator.check(fresh, existing, memoryAuxBudget(m_repository->globalModel()));
    const DedupResult dedup = co_await std::move(checking);
    if (dedup.matchedId) {
        for (const ImportantMemory& memory : existing) {
            if (memory.id() != *dedup.matchedId)
                continue;
            auto storing = m_memories->insertOrMerge(memory.markUsed(deviceId));
            co_await std::move(storing);
            co_return;
        }
    }

    auto storing = m_memories->insertOrMerge(fresh);
    co_await std::move(storing);
    auto curating = maybeAutoCurate(provider, conversationId, deviceId, onMemoriesChanged);
    co_await std::move(curating);
}

QCoro::Task<void> SingleMemoryExtraction::maybeAutoCurate(std::shared_ptr<AiProvider> provider,
    QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged)
{
    try {
        auto counting = m_repository->incrementAutoCurateCount(conversationId);
        const qint64 count = co_await std::move(counting);
        if (count < curationCount)
            co_return;
        const qint64 now = Clock::instance().nowMs();
        if (now - m_repository->lastAutoCurateMs(conversationId) < curationIntervalMs)
            co_return;

        const MemorySettings settings = m_repository->memorySettings();
        const QStringList blacklist = MemoryBlacklist::parse(m_repository->memoryBlacklistRaw());
        MemoryCurator curator(provider, m_memories);
        auto curating = curator.curate(
            blacklist, conversationId, deviceId, int(settings.maxSummaryChars), settings.keepRatio);
        co_await std::move(curating);

        auto resetting = m_repository->resetAutoCurate(conversationId, now);
        co_await std::move(resetting);
        if (onMemoriesChanged)
            onMemoriesChanged();
    } catch (...) {
        // A failed curation leaves the count and the time, so the next new memory tries again.
    }
}
