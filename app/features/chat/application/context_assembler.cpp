#include "features/chat/application/context_assembler.h"

#include "ai/ai_provider.h"
#include "ai/citation_codec.h"
#include "ai/context/context_budget.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_indexer.h"
#include "ai/memory_search_service.h"
#include "ai/context/token_estimator.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "settings/settings_repository.h"

#include <QHash>
#include <QSet>

ContextAssembler::ContextAssembler(std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories,
    std::shared_ptr<CompactionViewStore> views, std::shared_ptr<SettingsRepository> repository)
    : m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
    , m_views(std::move(views))
    , m_repository(std::move(repository))
{
}

ContextAssembler::~ContextAssembler() = default;

namespace {

// Every stretch from "<thinking>" through the nearest following "</thinking>" goes.
QString withoutThinking(QString text)
{
    static const QString open = QStringLiteral("<thinking>");
    static const QString close = QStringLiteral("</thinking>");
    qsizetype from = 0;
    while ((from = text.indexOf(open, from)) >= 0) {
        const qsizetype end = text.indexOf(close, from + open.size());
        if (end < 0)
            break;
        text.remove(from, end + close.size() - from);
    }
    return text;
}

QString normalizedCode(const std::optional<QString>& code)
{
    return code.value_or(QString()).trimmed().toUpper();
}

} // namespace

QCoro::Task<AssembledContext> ContextAssembler::assemble(std::shared_ptr<AiProvider> provider,
    QString conversationId, std::optional<QString> systemPrompt, QString modelId, QString userText,
    ConversationSettings settings, QStringList fileIds, ChatMessage userMessage)
{
    auto readingView = m_views->get(conversationId);
    const std::optional<CompactionView> view = co_await std::move(readingView);
    auto readingMessages = m_messages->readAll(conversationId);
    QList<ChatMessage> all = co_await std::move(readingMessages);
    if (view)
        all = view->materialize(all);

    QList<ChatMessage> visible;
    for (const ChatMessage& message : all) {
        if (message.role() != MessageRole::system)
            visible.append(message);
    }
    ChatMessage current = userMessage;
    QList<ChatMessage> history;
    for (const ChatMessage& message : visible) {
        if (message.id() == userMessage.id())
            current = message;
        else
            history.append(message);
    }

    auto loadingMemories = loadContextMemories(conversationId, settings);
    QList<ImportantMemory> memories = co_await std::move(loadingMemories);

    const std::optional<QString> anchor = m_repository->slideAnchor(conversationId);
    const QStringList blacklist = m_repository->memoryBlacklist();

    if (MemoryIndexer::looksLikeMemoryQuery(userText)) {
        try {
            if (!m_search)
                m_search = std::make_shared<MemorySearchService>(provider);
            std::shared_ptr<MemorySearchService> search = m_search;
            auto searching = search->search(blacklist, memories, memoryAuxBudget(modelId), userText);
            const MemorySearchOutcome outcome = co_await std::move(searching);
            if (outcome.memoryIds.isEmpty() && !search->hasCache(userText)) {
                QStringList keywords;
                for (const QString& keyword : MemoryIndexer::extractKeywords(userText)) {
                    if (!MemoryBlacklist::matches(keyword, blacklist))
                        keywords.append(keyword);
                }
                if (!keywords.isEmpty()) {
                    auto finding = m_memories->searchAcrossConversations(keywords);
                    const QList<ImportantMemory> found = co_await std::move(finding);
                    QSet<QString> known;
                    for (const ImportantMemory& memory : memories)
                        known.insert(memory.id());
                    for (const ImportantMemory& memory : found) {
                        if (known.contains(memory.id()))
                            continue;
                        known.insert(memory.id());
                        memories.append(memory);
                    }
                }
            }
        } catch (...) {
            // A memory question is answered from the memories already loaded.
        }
    }

    const BudgetResult fitted
        = ContextBudget::fit(current, history, memories, modelId, settings, anchor, systemPrompt);
    if (fitted.report.slideAnchorId) {
        auto storing = m_repository->setSlideAnchor(conversationId, *fitted.report.slideAnchorId);
        co_await std::move(storing);
    }

    QStringList labels;
    // The fitting counts the role prompt twice and grows the budget around it, so the prompt can
    // never exceed half of that budget; measure it against the conversation's window instead.
    if (systemPrompt && !systemPrompt->isEmpty()
        && TokenEstimator::estimate(*systemPrompt) * 2 > ContextBudget::limitFor(modelId, settings))
        labels.append(QStringLiteral("角色提示词"));
    if (fitted.report.memoriesKept < fitted.report.memoriesTotal)
        labels.append(QStringLiteral("记忆点"));

    AssembledContext context;
    context.report = fitted.report;
    if (!labels.isEmpty())
        context.notice = QStringLiteral("提示词记忆点过长，请进行压缩整理（")
            + labels.join(QStringLiteral("、")) + QStringLiteral("已截断）");
    if (!fitted.memories.isEmpty())
        context.messages.append(
            AiMessage { QStringLiteral("system"), formatMemoryBlock(fitted.memories), {} });
    for (const ChatMessage& message : fitted.messages) {
        QString text = CitationCodec::strip(withoutThinking(message.content())).trimmed();
        if (MemoryBlacklist::matches(text, blacklist))
            text = blockedPlaceholder();
        const QString role
            = message.role() == MessageRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
        context.messages.append(AiMessage { role, text, {} });
    }
    QString currentText = stripThinkingAndCitations(current.content());
    if (MemoryBlacklist::matches(currentText, blacklist))
        currentText = blockedPlaceholder();
    context.messages.append(AiMessage { QStringLiteral("user"), currentText, fileIds });
    co_return context;
}

QCoro::Task<QList<ImportantMemory>> ContextAssembler::loadContextMemories(
    QString conversationId, ConversationSettings settings)
{
    auto readingOwn = m_memories->readAll(conversationId);
    QList<ImportantMemory> result = co_await std::move(readingOwn);
    if (!settings.memorySync())
        co_return result;

    const QString code = normalizedCode(settings.memoryCode());
    auto listing = m_conversations->watchAllStreamSource();
    const QList<Conversation> conversations = co_await std::move(listing);
    auto readingSettings = m_conversations->readAllSettings();
    const QList<ConversationSettings> allSettings = co_await std::move(readingSettings);
    QHash<QString, ConversationSettings> settingsById;
    for (const ConversationSettings& stored : allSettings)
        settingsById.insert(stored.conversationId(), stored);

    for (const Conversation& other : conversations) {
        if (other.id() == conversationId)
            continue;
        auto found = settingsById.constFind(other.id());
        if (found == settingsById.constEnd() || !found->memorySync()
            || normalizedCode(found->memoryCode()) != code)
            continue;
        auto reading = m_memories->readAll(other.id());
        const QList<ImportantMemory> shared = co_await std::move(reading);
        result.append(shared);
    }
    for (const Conversation& other : conversations) {
        if (other.id() == conversationId || !other.isGroup())
            continue;
        auto reading = m_memories->readAll(other.id());
        const QList<ImportantMemory> groupMemories = co_await std::move(reading);
        for (const ImportantMemory& memory : groupMemories) {
            if (memory.scope() == QLatin1String("general")
                || (memory.scope() == QLatin1String("role") && normalizedCode(memory.scopeKey()) == code))
                result.append(memory);
        }
    }
    co_return result;
}

QString ContextAssembler::formatMemoryBlock(const QList<ImportantMemory>& memories)
{
    QString text = QStringLiteral("【重要记忆（长期有效，需遵守）】");
    for (const ImportantMemory& memory : memories)
        text += QStringLiteral("\n- ") + memory.summary();
    return text;
}
