/*
 * Turns one conversation and its newest question into the ordered message list for a model
 * request, plus a notice when something was too long. The stored messages pass through the
 * compaction view, lose system rows and copies of the question, and are fitted together with the
 * memories into the model's window. Memory collection also yields the admission rule, which later
 * judges what a keyword search finds, so both ways in follow one rule. The blacklist is applied to
 * memories before the fitting and to message texts after it. The slide anchor is read before the
 * fitting and stored again afterwards, which carries it from one request to the next.
 */
#include "features/chat/application/context_assembler.h"

#include "ai/ai_provider.h"
#include "ai/answer_text.h"
#include "ai/citation_codec.h"
#include "ai/context/context_budget.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_indexer.h"
#include "ai/memory_search_service.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "features/chat/application/unanswered_question.h"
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

// Codes match regardless of case and surrounding spaces: " ab1 " and "AB1" both give "AB1". Both
// sides of a comparison must pass through here.
QString normalizedCode(const QString& code)
{
    return code.trimmed().toUpper();
}

// Which memories a conversation's requests may carry: its own; with memory sync on, every memory
// of a conversation sharing its code, and of a group the general memories and those of the role
// under the same code.
struct MemoryAdmission {
    QString conversationId;
    // While this is false, admits() accepts the conversation's own memories and nothing else,
    // whatever the sets below hold.
    bool shares = false;
    QString code;
    // Other conversations with memory sync on and the same code; all of their memories are
    // admitted.
    QSet<QString> sharing;
    // Every other group, whatever its own code; membership here is not enough, each memory must
    // still pass fromGroup().
    QSet<QString> groups;

    // Only the memory's scope key is normalized here, so the caller must pass a code that already
    // is. A scope other than "general" or "role" is refused.
    static bool fromGroup(const ImportantMemory& memory, const QString& code)
    {
        return memory.scope() == QLatin1String("general")
            || (memory.scope() == QLatin1String("role") && normalizedCode(memory.scopeKey()) == code);
    }
    // Applies to a single memory the same rule by which collectContextMemories gathers them. A
    // group that also shares the code is found in the sharing set first, so its memories pass
    // without the scope test.
    bool admits(const ImportantMemory& memory) const
    {
        const QString& owner = memory.conversationId();
        if (owner == conversationId)
            return true;
        if (!shares)
            return false;
        return sharing.contains(owner) || (groups.contains(owner) && fromGroup(memory, code));
    }
    // The ids to search, wider than what may be used: a group is listed as a whole, so each result
    // must still pass admits(). The order is unspecified because it comes from a set.
    QStringList conversationIds() const
    {
        QSet<QString> ids = sharing;
        ids.unite(groups);
        ids.insert(conversationId);
        return QStringList(ids.begin(), ids.end());
    }
};

// The memories travel with the rule that let them in, so that later finds can be judged without
// reading the settings again.
struct ContextMemories {
    QList<ImportantMemory> memories;
    MemoryAdmission admission;
};

// Appends the conversation's own memories first, then those of conversations sharing the code,
// then the admitted ones of groups. The parameters are taken by value because the coroutine
// outlives the call expression at its first suspension.
QCoro::Task<ContextMemories> collectContextMemories(std::shared_ptr<ImportantMemoryStore> store,
    std::shared_ptr<ConversationStore> conversationStore, QString conversationId,
    ConversationSettings settings)
{
    ContextMemories result;
    result.admission.conversationId = conversationId;
    auto readingOwn = store->readAll(conversationId);
    result.memories = co_await std::move(readingOwn);
    // With sync off, the admission keeps its defaults, so a later search is confined to this
    // conversation too.
    if (!settings.memorySync())
        co_return result;

    MemoryAdmission& admission = result.admission;
    admission.shares = true;
    admission.code = normalizedCode(settings.memoryCode().value_or(QString()));
    auto listing = conversationStore->watchAllStreamSource();
    const QList<Conversation> conversations = co_await std::move(listing);
    auto readingSettings = conversationStore->readAllSettings();
    const QList<ConversationSettings> allSettings = co_await std::move(readingSettings);
    // Indexed once, so that the loop below needs no store read per conversation for its settings.
    // A conversation without a stored settings row counts as not sharing.
    QHash<QString, ConversationSettings> settingsById;
    for (const ConversationSettings& stored : allSettings)
        settingsById.insert(stored.conversationId(), stored);

    for (const Conversation& other : conversations) {
        if (other.id() == conversationId)
            continue;
        auto found = settingsById.constFind(other.id());
        if (found == settingsById.constEnd() || !found->memorySync()
            || normalizedCode(found->memoryCode().value_or(QString())) != admission.code)
            continue;
        // Recorded even if the conversation has no memories yet, so that a later search can still
        // find one written in the meantime.
        admission.sharing.insert(other.id());
        auto reading = store->readAll(other.id());
        const QList<ImportantMemory> shared = co_await std::move(reading);
        result.memories.append(shared);
    }
    for (const Conversation& other : conversations) {
        if (other.id() == conversationId || !other.isGroup())
            continue;
        admission.groups.insert(other.id());
        auto reading = store->readAll(other.id());
        const QList<ImportantMemory> groupMemories = co_await std::move(reading);
        // Filtered one by one: with code "AB1", a role memory keyed "ab1" is taken and one keyed
        // "XY" is left out.
        for (const ImportantMemory& memory : groupMemories) {
            if (MemoryAdmission::fromGroup(memory, admission.code))
                result.memories.append(memory);
        }
    }
    co_return result;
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
    // The view is applied before anything is filtered or counted, so the budget sees the
    // compressed conversation. Without a view the stored messages are used as they are.
    if (view)
        all = view->materialize(all);

    QList<ChatMessage> visible;
    for (const ChatMessage& message : all) {
        if (message.role() != MessageRole::system)
            visible.append(message);
    }
    // The row as read back is preferred; the argument serves when the view or the store does not
    // give a row with that id.
    ChatMessage current = userMessage;
    for (const ChatMessage& message : visible) {
        if (message.id() == userMessage.id())
            current = message;
    }
    // The question goes once, also when an unanswered copy of it stands before it (asked on
    // another device, or stored twice by an earlier build).
    const QSet<QString> copies = UnansweredQuestion::earlierCopies(visible, current);
    // The question is left out here because it is handed to the fitting separately and appended
    // last; otherwise it would be sent twice.
    QList<ChatMessage> history;
    for (const ChatMessage& message : visible) {
        if (message.id() != userMessage.id() && !copies.contains(message.id()))
            history.append(message);
    }

    auto collecting = collectContextMemories(m_memories, m_conversations, conversationId, settings);
    ContextMemories collected = co_await std::move(collecting);
    QList<ImportantMemory> memories = std::move(collected.memories);
    const MemoryAdmission admission = std::move(collected.admission);

    const std::optional<QString> anchor = m_repository->slideAnchor(conversationId);
    const QStringList blacklist = m_repository->memoryBlacklist();

    if (MemoryIndexer::looksLikeMemoryQuery(userText)) {
        try {
            if (!m_search)
                m_search = std::make_shared<MemorySearchService>(provider);
            // This copy keeps the service alive while the search is suspended.
            std::shared_ptr<MemorySearchService> search = m_search;
            auto searching = search->search(blacklist, memories, memoryAuxBudget(modelId), userText);
            const MemorySearchOutcome outcome = co_await std::move(searching);
            // The keyword search is a fallback: it runs only when the service returned no ids and
            // holds no cached answer for this text.
            if (outcome.memoryIds.isEmpty() && !search->hasCache(userText)) {
                QStringList keywords;
                for (const QString& keyword : MemoryIndexer::extractKeywords(userText)) {
                    // A blocked keyword must not even steer the search. If all are blocked, no
                    // search takes place.
                    if (!MemoryBlacklist::matches(keyword, blacklist))
                        keywords.append(keyword);
                }
                if (!keywords.isEmpty()) {
                    // Only among the memories this conversation may see at all: the search adds
                    // what was written since they were read, never another conversation's own.
                    auto finding
                        = m_memories->searchAcrossConversations(keywords, admission.conversationIds());
                    const QList<ImportantMemory> found = co_await std::move(finding);
                    QSet<QString> known;
                    for (const ImportantMemory& memory : memories)
                        known.insert(memory.id());
                    for (const ImportantMemory& memory : found) {
                        // The search covers whole groups, so a role memory under another code can
                        // turn up and is dropped here. Adding each accepted id to the known set
                        // also keeps a memory that is found twice from being appended twice.
                        if (known.contains(memory.id()) || !admission.admits(memory))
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

    // A memory about a blocked topic is withheld like any other text of the request, and before
    // the fitting, so that the report counts only what could have been sent.
    memories.removeIf([&blacklist](const ImportantMemory& memory) {
        // Runs after the search, so memories appended there are checked as well.
        return MemoryBlacklist::matches(memory.summary(), blacklist);
    });

    const BudgetResult fitted
        = ContextBudget::fit(current, history, memories, modelId, settings, anchor, systemPrompt);
    // Stored only when the fitting names an anchor; otherwise the earlier one stays in place. This
    // lies outside the search's try block, so an error while storing fails the whole assembly.
    if (fitted.report.slideAnchorId) {
        auto storing = m_repository->setSlideAnchor(conversationId, *fitted.report.slideAnchorId);
        co_await std::move(storing);
    }

    // Names the parts the notice complains about. With a limit of 8000, a prompt estimated at 4000
    // passes, since 8000 is not above 8000, while one of 4001 is labelled.
    QStringList labels;
    // The fitting counts the role prompt twice and grows the budget around it, so the prompt can
    // never exceed half of that budget; measure it against the conversation's window instead.
    if (systemPrompt && !systemPrompt->isEmpty()
        && TokenEstimator::estimate(*systemPrompt) * 2 > ContextBudget::limitFor(modelId, settings))
        labels.append(QStringLiteral("角色提示词"));
    if (fitted.report.memoriesKept < fitted.report.memoriesTotal)
        labels.append(QStringLiteral("记忆点"));

    // With both labels the notice reads 提示词记忆点过长，请进行压缩整理（角色提示词、记忆点已截断）; with none it stays unset.
    AssembledContext context;
    context.report = fitted.report;
    if (!labels.isEmpty())
        context.notice = QStringLiteral("提示词记忆点过长，请进行压缩整理（")
            + labels.join(QStringLiteral("、")) + QStringLiteral("已截断）");
    // The memories come before the conversation as one system message. Without any, the message is
    // omitted, since the block would be a bare heading.
    if (!fitted.memories.isEmpty())
        context.messages.append(
            AiMessage { QStringLiteral("system"), formatMemoryBlock(fitted.memories), {} });
    for (const ChatMessage& message : fitted.messages) {
        // System rows were dropped above, so everything that is not an assistant row can go out as
        // the user's.
        const QString role
            = message.role() == MessageRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
        // Thinking and citations are removed first, so the blacklist judges only the text that
        // would really be sent.
        context.messages.append(AiMessage {
            role, MemoryBlacklist::withheld(stripThinkingAndCitations(message.content()), blacklist), {} });
    }
    // The question closes the list and is the only message that carries the file ids.
    context.messages.append(AiMessage { QStringLiteral("user"),
        MemoryBlacklist::withheld(stripThinkingAndCitations(current.content()), blacklist), fileIds });
    co_return context;
}

// Gives the same list that a request starts from, before any search, blacklist or fitting.
QCoro::Task<QList<ImportantMemory>> ContextAssembler::loadContextMemories(
    QString conversationId, ConversationSettings settings)
{
    auto collecting = collectContextMemories(m_memories, m_conversations, conversationId, settings);
    ContextMemories collected = co_await std::move(collecting);
    co_return collected.memories;
}

// One line per memory under the heading, in the order given; the summaries A and B become "- A"
// and "- B".
QString ContextAssembler::formatMemoryBlock(const QList<ImportantMemory>& memories)
{
    QString text = QStringLiteral("【重要记忆（长期有效，需遵守）】");
    for (const ImportantMemory& memory : memories)
        text += QStringLiteral("\n- ") + memory.summary();
    return text;
}
