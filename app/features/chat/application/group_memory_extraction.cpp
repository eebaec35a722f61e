#include "features/chat/application/group_memory_extraction.h"

#include "ai/ai_provider.h"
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

GroupMemoryExtraction::GroupMemoryExtraction(
    std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository)
    : m_memories(std::move(memories))
    , m_repository(std::move(repository))
{
}

QCoro::Task<void> GroupMemoryExtraction::queue(std::shared_ptr<GroupMemoryExtraction> self,
    QList<GroupMember> members, QString groupId, QString deviceId, std::function<void()> onMemoriesChanged,
    QList<GroupTranscriptEntry> transcript, GroupChatRunner::ClientGetter clientGetter, QString userText)
{
    try {
        auto queued = ConversationMemoryMutex::run(groupId,
            [self, members, groupId, deviceId, onMemoriesChanged, transcript, clientGetter, userText]() {
                return self->job(members, groupId, deviceId, onMemoriesChanged, transcript, clientGetter, userText);
            });
        co_await std::move(queued);
    } catch (...) {
        // Memory work never disturbs the chat.
    }
}

QCoro::Task<void> GroupMemoryExtraction::job(QList<GroupMember> members, QString groupId, QString deviceId,
    std::function<void()> onMemoriesChanged, QList<GroupTranscriptEntry> transcript,
    GroupChatRunner::ClientGetter clientGetter, QString userText)
{
    if (!clientGetter)
        co_return;
    auto getting = clientGetter();
    std::shared_ptr<AiProvider> provider = co_await std::move(getting);
    const MemorySettings settings = m_repository->memorySettings();
    const QStringList blacklist = m_repository->memoryBlacklist();
    const QString clause = MemoryBlacklist::promptClause(blacklist);

    QStringList roles;
    for (const GroupMember& member : members)
        roles.append(member.effectiveName());
    QStringList lines;
    for (const GroupTranscriptEntry& entry : transcript)
        lines.append(entry.roleName + QStringLiteral(": ") + entry.content);

    MemoryExtractor extractor(provider);
    auto extracting = extractor.extract(
        lines.join(QStringLiteral("\n")), clause, int(settings.maxSummaryChars), userText, roles);
    const std::optional<MemoryExtraction> extraction = co_await std::move(extracting);
    if (!extraction)
        co_return;
    if (std::isnan(extraction->importance) || extraction->importance < minimumImportance)
        co_return;
    if (MemoryBlacklist::matches(extraction->summary, blacklist) || MemoryBlacklist::matches(userText, blacklist))
        co_return;

    const QString roleName = extraction->role.trimmed();
    QString scope;
    QString scopeKey;
    QString summary;
    QStringList tags = extraction->tags;
    if (extraction->scope == QStringLiteral("role") && roles.contains(roleName)) {
        scope = QStringLiteral("role");
        scopeKey = roleName;
        for (const GroupMember& member : members) {
            if (member.effectiveName() != roleName)
                continue;
            if (!member.memoryCode.isEmpty())
                scopeKey = member.memoryCode;
            break;
        }
        summary = QStringLiteral("【") + roleName + QStringLiteral("】") + extraction->summary;
        tags.append(QStringLiteral("群聊角色:") + roleName);
    } else {
        scope = QStringLiteral("general");
        summary = QStringLiteral("【通用】") + extraction->summary;
        tags.append(QStringLiteral("群聊通用"));
    }

    auto reading = m_memories->readAll(groupId);
    const QList<ImportantMemory> existing = co_await std::move(reading);
    const QString normalized = MemoryBlacklist::normalize(summary);
    for (const ImportantMemory& memory : existing) {
        if (MemoryBlacklist::normalize(memory.summary()) != normalized || memory.scope() != scope
            || memory.scopeKey() != scopeKey)
            continue;
        ImportantMemory::Edit change;
        change.newReextractCount = memory.reextractCount() + 1;
        auto storing = m_memories->insertOrMerge(memory.edit(deviceId, change));
        co_await std::move(storing);
        co_return;
    }

    ImportantMemory::CreateOptions options;
    options.scope = scope;
    options.scopeKey = scopeKey;
    const ImportantMemory fresh
        = ImportantMemory::create(groupId, deviceId, summary, tags, extraction->importance, options);

    QList<ImportantMemory> sameScope;
    for (const ImportantMemory& memory : existing)
        if (memory.scope() == scope)
            sameScope.append(memory);
    MemoryDeduplicator deduplicator(provider);
    auto checking = deduplicator.check(fresh, sameScope, memoryAuxBudget(m_repository->globalModel()));
    const DedupResult dedup = co_await std::move(checking);
    if (dedup.matchedId) {
        for (const ImportantMemory& memory : sameScope) {
            if (memory.id() != *dedup.matchedId)
                continue;
            auto storing = m_memories->insertOrMerge(memory.markUsed(deviceId));
            co_await std::move(storing);
            co_return;
        }
    }

    auto storing = m_memories->insertOrMerge(fresh);
    co_await std::move(storing);

    auto counting = m_repository->incrementAutoCurateCount(groupId);
    const qint64 count = co_await std::move(counting);
    if (count < curationCount)
        co_return;
    const qint64 now = Clock::instance().nowMs();
    if (now - m_repository->lastAutoCurateMs(groupId) < curationIntervalMs)
        co_return;
    MemoryCurator curator(provider, m_memories);
    auto curating
        = curator.curate(blacklist, groupId, deviceId, int(settings.maxSummaryChars), settings.keepRatio);
    co_await std::move(curating);
    auto resetting = m_repository->resetAutoCurate(groupId, now);
    co_await std::move(resetting);
    if (onMemoriesChanged)
        onMemoriesChanged();
}
