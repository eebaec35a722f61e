/*
 * Draws at most one lasting memory from a group chat turn and stores it under the group's id.
 * queue hands job to the mutex keyed by that id and swallows failures. job asks a model for a
 * candidate, files it under a role or as general, offers it to the keeper and, if it is kept, lets
 * the keeper curate. One deadline covers the model calls of all these steps.
 */
#include "features/chat/application/group_memory_extraction.h"

#include "ai/ai_provider.h"
#include "ai/deadline_bound_provider.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_extractor.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "settings/settings_repository.h"

// The keeper is built from the members, since the parameters have been moved from by then. Members
// initialise in declaration order, so m_keeper must stay declared after the other two.
GroupMemoryExtraction::GroupMemoryExtraction(
    std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository)
    : m_memories(std::move(memories))
    , m_repository(std::move(repository))
    , m_keeper(m_memories, m_repository)
{
}

QCoro::Task<void> GroupMemoryExtraction::queue(std::shared_ptr<GroupMemoryExtraction> self,
    QList<GroupMember> members, QString groupId, QString deviceId, std::function<void()> onMemoriesChanged,
    QList<GroupTranscriptEntry> transcript, GroupChatRunner::ClientGetter clientGetter, QString userText)
{
    try {
        // Capturing self keeps this object alive until the queued job has run, even if the caller
        // lets go of it; the rest is copied for the same reason.
        auto queued = ConversationMemoryMutex::run(groupId,
            [self, members, groupId, deviceId, onMemoriesChanged, transcript, clientGetter, userText]() {
                return self->job(
                    members, groupId, deviceId, onMemoriesChanged, transcript, clientGetter, userText);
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
    // Every call of the job ends with its turn, counted from here: past it, the job stops asking.
    const QDeadlineTimer turnEnd(ConversationMemoryMutex::turnLimit());
    auto getting = clientGetter();
    std::shared_ptr<AiProvider> client = co_await std::move(getting);
    if (!client)
        co_return;
    // Wrapping the client once binds extraction, keeping and curating to the same end time, so
    // later steps get only what earlier ones left over.
    const std::shared_ptr<AiProvider> provider
        = std::make_shared<DeadlineBoundProvider>(std::move(client), turnEnd);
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
    // Also guards the dereferences below, which need a filled extraction.
    if (!MemoryCandidateKeeper::isWorthKeeping(extraction, blacklist, userText))
        co_return;

    const QString roleName = extraction->role.trimmed();
    QString scope;
    QString scopeKey;
    QString summary;
    QStringList tags = extraction->tags;
    // The role must exactly match a name given to the extractor, otherwise the memory becomes
    // general. For "小雨" with code "AB1" the key is "AB1" and the summary starts with "【小雨】";
    // without a code the key is the name.
    if (extraction->scope == QStringLiteral("role") && roles.contains(roleName)) {
        scope = QStringLiteral("role");
        scopeKey = roleName;
        for (const GroupMember& member : members) {
            if (member.effectiveName() != roleName)
                continue;
            if (!member.memoryCode.isEmpty())
                scopeKey = member.memoryCode;
            // If two members share the name, the first one decides the key.
            break;
        }
        summary = QStringLiteral("【") + roleName + QStringLiteral("】") + extraction->summary;
        tags.append(QStringLiteral("群聊角色:") + roleName);
    } else {
        scope = QStringLiteral("general");
        summary = QStringLiteral("【通用】") + extraction->summary;
        tags.append(QStringLiteral("群聊通用"));
    }

    // Read only after the extraction, which may take a while, so that the keeper compares against
    // a recent list.
    auto reading = m_memories->readAll(groupId);
    const QList<ImportantMemory> existing = co_await std::move(reading);
    ImportantMemory::CreateOptions options;
    options.scope = scope;
    options.scopeKey = scopeKey;
    const ImportantMemory fresh
        = ImportantMemory::create(groupId, deviceId, summary, tags, extraction->importance, options);
    auto keeping
        = m_keeper.keep(provider, fresh, existing, deviceId, MemoryCandidateKeeper::RepeatScope::sameScope);
    // A candidate that was not kept ends the job here, without curating.
    if (!co_await std::move(keeping))
        co_return;
    auto curating = m_keeper.curateNowAndThen(provider, groupId, deviceId, onMemoriesChanged);
    co_await std::move(curating);
}
