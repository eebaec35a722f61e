#include "ai/context/context_budget.h"

#include "ai/context/token_estimator.h"
#include "ai/model_catalog.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The tail is only worth keeping with at least this much room.
constexpr qint64 kMinimumTailRoom = 200;

// Message costs of one fit, each estimated at most once and only when a step looks at it.
class CostCache {
public:
    explicit CostCache(const QList<ChatMessage>& history)
        : m_history(history)
        , m_costs(std::size_t(history.size()), -1)
    {
    }

    qint64 operator()(qsizetype index)
    {
        qint64& cost = m_costs[std::size_t(index)];
        if (cost < 0)
            cost = TokenEstimator::estimateMessage(m_history[index]);
        return cost;
    }

private:
    const QList<ChatMessage>& m_history;
    std::vector<qint64> m_costs;
};

qint64 effectiveLimit(const QString& modelId, const ConversationSettings& settings)
{
    const qint64 window = ModelCatalog::windowFor(modelId);
    const std::optional<qint64>& own = settings.contextLimit();
    // A conversation's own limit can lower the model's window, never raise it.
    if (!own || *own < 1)
        return std::min(window, ContextBudget::defaultLimit);
    return std::min(window, *own);
}

} // namespace

qint64 ContextBudget::limitFor(const QString& modelId, const ConversationSettings& settings)
{
    return effectiveLimit(modelId, settings);
}

BudgetResult ContextBudget::fit(const ChatMessage& current, const QList<ChatMessage>& history,
    const QList<ImportantMemory>& memories, const QString& modelId, const ConversationSettings& settings,
    const std::optional<QString>& slideAnchor, const std::optional<QString>& rolePrompt)
{
    const qint64 limit = effectiveLimit(modelId, settings);
    // The clients send the role prompt twice (at the start and again before the last message).
    const qint64 roleCost
        = rolePrompt && !rolePrompt->isEmpty() ? 2 * TokenEstimator::estimate(*rolePrompt) : 0;
    const qint64 currentCost = TokenEstimator::estimateMessage(current);

    BudgetResult result;
    BudgetReport& report = result.report;
    qint64 budget = limit;
    if (limit < roleCost + currentCost + minimumRoom) {
        budget = roleCost + currentCost + minimumRoom;
        report.overflow = true;
    }
    const qint64 room = std::max<qint64>(0, budget - roleCost - currentCost);

    // Memories: most important first, newer first among equals; the walk stops at the first one
    // that does not fit, so a less important memory never displaces a more important one.
    QList<ImportantMemory> sortedMemories = memories;
    std::stable_sort(
        sortedMemories.begin(), sortedMemories.end(), [](const ImportantMemory& a, const ImportantMemory& b) {
            if (a.importance() != b.importance())
                return a.importance() > b.importance();
            return a.createdAt() > b.createdAt();
        });
    const qint64 memoryAllowance = qint64(std::floor(std::min(0.15 * double(room), 0.4 * double(room))));
    qint64 memoryTokens = 0;
    for (const ImportantMemory& memory : sortedMemories) {
        const qint64 cost = TokenEstimator::estimate(memory.summary()) + memoryOverhead;
        if (memoryTokens + cost > memoryAllowance)
            break;
        memoryTokens += cost;
        result.memories.push_back(memory);
    }

    const qsizetype n = history.size();
    CostCache cost(history);

    // Head: pinned messages (up to one and a half head allowances), then the opening of the
    // conversation up to the head allowance.
    const qint64 headAllowance = qint64(std::floor(std::min(0.1 * double(room), 2000.0)));
    const qint64 openingCount = n == 0 ? 0 : std::max<qint64>(1, qint64(std::floor(0.3 * double(n))));
    const qint64 pinnedAllowance = std::llround(1.5 * double(headAllowance));
    std::vector<char> isHead(std::size_t(n), 0);
    std::vector<qsizetype> headPicks;
    qint64 headTokens = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!history[i].pinned())
            continue;
        if (headTokens + cost(i) > pinnedAllowance)
            break;
        headTokens += cost(i);
        headPicks.push_back(i);
        isHead[std::size_t(i)] = 1;
    }
    for (qsizetype j = 0; j < n && qint64(headPicks.size()) < 2 * openingCount && headTokens < headAllowance;
         ++j) {
        if (isHead[std::size_t(j)])
            continue;
        if (headTokens + cost(j) > headAllowance)
            break;
        headTokens += cost(j);
        headPicks.push_back(j);
        isHead[std::size_t(j)] = 1;
    }

    // Tail: from the anchor to the end when it fits, else a jump forward to a tail that fills
    // about 55 % of its room. The window only ever moves forward.
    const qint64 tailRoom = std::max<qint64>(0, room - memoryTokens - headTokens);
    qsizetype tailStart = -1;
    if (tailRoom >= kMinimumTailRoom && n > 0) {
        qsizetype start = 0;
        if (slideAnchor) {
            for (qsizetype i = 0; i < n; ++i) {
                if (history[i].id() == *slideAnchor) {
                    start = i;
                    break;
                }
            }
        }
        qint64 total = 0;
        for (qsizetype i = start; i < n && total <= tailRoom; ++i)
            total += cost(i);
        if (total <= tailRoom) {
            tailStart = start;
        } else {
            const qint64 target = std::llround(0.55 * double(tailRoom));
            qint64 sum = 0;
            tailStart = n - 1;
            for (qsizetype i = n - 1; i >= 0; --i) {
                if (sum + cost(i) > target)
                    break;
                sum += cost(i);
                tailStart = i;
            }
        }
    }

    // Merge head and tail, first occurrence of an id wins, oldest first.
    std::vector<qsizetype> kept;
    kept.reserve(headPicks.size() + std::size_t(tailStart < 0 ? 0 : n - tailStart));
    QSet<QString> takenIds;
    takenIds.reserve(qsizetype(kept.capacity()));
    auto take = [&](qsizetype index) {
        const QString& id = history[index].id();
        if (takenIds.contains(id))
            return;
        takenIds.insert(id);
        kept.push_back(index);
    };
    for (qsizetype index : headPicks)
        take(index);
    if (tailStart >= 0) {
        for (qsizetype i = tailStart; i < n; ++i)
            take(i);
    }
    std::vector<qint64> createdAt(std::size_t(n), 0);
    for (qsizetype index : kept)
        createdAt[std::size_t(index)] = history[index].createdAt().toMSecsSinceEpoch();
    std::stable_sort(kept.begin(), kept.end(),
        [&](qsizetype a, qsizetype b) { return createdAt[std::size_t(a)] < createdAt[std::size_t(b)]; });
    // A request must not open with a reply to a question the model never sees.
    auto firstUser = std::find_if(kept.begin(), kept.end(),
        [&](qsizetype index) { return history[index].role() != MessageRole::assistant; });
    kept.erase(kept.begin(), firstUser);

    qint64 historyTokens = 0;
    result.messages.reserve(qsizetype(kept.size()));
    for (qsizetype index : kept) {
        historyTokens += cost(index);
        result.messages.push_back(history[index]);
    }

    if (!kept.empty())
        report.slideAnchorId = tailStart >= 0 ? history[tailStart].id() : history[kept.front()].id();
    report.budgetTokens = budget;
    report.usedTokens = roleCost + currentCost + memoryTokens + historyTokens;
    report.historyCount = n;
    report.keptCount = qint64(kept.size());
    report.droppedCount = std::max<qint64>(0, n - report.keptCount);
    report.memoriesKept = result.memories.size();
    report.memoriesTotal = memories.size();
    return result;
}
