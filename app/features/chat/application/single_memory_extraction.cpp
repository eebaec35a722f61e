/*
 * Runs the memory work behind a finished single-chat reply, as a job queued under the
 * conversation's id. The job has the model extract one candidate from the answer and the user's
 * text, then leaves filtering, storing and curation to the keeper. It ends early when the
 * candidate is dropped or turns out to be a repeat, and queue() swallows whatever fails.
 */
#include "features/chat/application/single_memory_extraction.h"

#include "ai/deadline_bound_provider.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_extractor.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "settings/settings_repository.h"

// The keeper is built from the members because the parameters have already been moved from, so
// both members must be declared before it.
SingleMemoryExtraction::SingleMemoryExtraction(
    std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository)
    : m_memories(std::move(memories))
    , m_repository(std::move(repository))
    , m_keeper(m_memories, m_repository)
{
}

QCoro::Task<void> SingleMemoryExtraction::queue(std::shared_ptr<SingleMemoryExtraction> self,
    std::shared_ptr<AiProvider> provider, QString answer, QString conversationId, QString deviceId,
    std::function<void()> onMemoriesChanged, QString userText)
{
    try {
        // The job runs on a plain this pointer; self, held here until the job has ended, keeps the
        // object alive.
        auto queued = ConversationMemoryMutex::run(conversationId,
            [self, provider, answer, conversationId, deviceId, onMemoriesChanged, userText]() {
                return self->job(provider, answer, conversationId, deviceId, onMemoriesChanged, userText);
            });
        co_await std::move(queued);
    } catch (...) {
        // Memory work never disturbs the chat.
    }
}

QCoro::Task<void> SingleMemoryExtraction::job(std::shared_ptr<AiProvider> client, QString answer,
    QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged, QString userText)
{
    // Every call of the job ends with its turn: past it, the job stops asking.
    const std::shared_ptr<AiProvider> provider = std::make_shared<DeadlineBoundProvider>(
        std::move(client), QDeadlineTimer(ConversationMemoryMutex::turnLimit()));
    // Read when the job runs, not when it is queued, so changes made while it waited apply.
    const MemorySettings settings = m_repository->memorySettings();
    const QStringList blacklist = m_repository->memoryBlacklist();
    const QString clause = MemoryBlacklist::promptClause(blacklist);

    MemoryExtractor extractor(provider);
    auto extracting = extractor.extract(answer, clause, int(settings.maxSummaryChars), userText);
    const std::optional<MemoryExtraction> extraction = co_await std::move(extracting);
    // The blacklist is already in the prompt, but the model may ignore it, so the result is
    // checked as well. This also guards the dereferences of extraction below.
    if (!MemoryCandidateKeeper::isWorthKeeping(extraction, blacklist, userText))
        co_return;

    auto reading = m_memories->readAll(conversationId);
    const QList<ImportantMemory> existing = co_await std::move(reading);
    const ImportantMemory fresh = ImportantMemory::create(
        conversationId, deviceId, extraction->summary, extraction->tags, extraction->importance);
    auto keeping = m_keeper.keep(
        provider, fresh, existing, deviceId, MemoryCandidateKeeper::RepeatScope::wholeConversation);
    // False means a stored memory was updated instead, and only new ones count towards a curation.
    if (!co_await std::move(keeping))
        co_return;
    auto curating = m_keeper.curateNowAndThen(provider, conversationId, deviceId, onMemoriesChanged);
    co_await std::move(curating);
}
