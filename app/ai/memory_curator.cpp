/*
 * Shrinks a conversation's memories in a fixed sequence: delete the blacklisted ones, set the
 * locked ones aside, sort and batch the rest, ask the model about each batch, and write the result
 * back. A batch whose call fails keeps its own texts, so the run goes on with what it had. The
 * prompt paragraph about blocked topics is a member that curate sets before its first request. The
 * new texts are stored only after the last model call has ended.
 */
#include "ai/memory_curator.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_provider.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_reply_text.h"
#include "base/json.h"
#include "data/store/important_memory_store.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

qint64 tokensOfAll(const QList<ImportantMemory>& memories)
{
    qint64 total = 0;
    for (const ImportantMemory& memory : memories)
        total += MemoryCurator::tokensOf(memory.summary());
    return total;
}

qint64 tokensOfTexts(const QStringList& texts)
{
    qint64 total = 0;
    for (const QString& text : texts)
        total += MemoryCurator::tokensOf(text);
    return total;
}

// Trimmed, empty ones dropped, the first text of each key kept.
QStringList distinctTexts(const QStringList& texts)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& raw : texts) {
        const QString text = raw.trimmed();
        if (text.isEmpty())
            continue;
        // Texts are compared by key but kept in their own wording, so the first spelling wins.
        const QString key = memorytext::textKey(text);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(text);
    }
    return kept;
}

} // namespace

MemoryCurator::MemoryCurator(
    std::shared_ptr<AiProvider> provider, std::shared_ptr<ImportantMemoryStore> store)
    : m_provider(std::move(provider))
    , m_store(std::move(store))
{
}

qint64 MemoryCurator::tokensOf(const QString& text)
{
    // The flat 6 is added for each text, so many short memories cost more than one long memory
    // with the same words.
    return TokenEstimator::estimate(text) + 6;
}

// For 13000 tokens this gives 3 batches, since 18999 / 6000 rounds down to 3, and 13900 input
// tokens. A keep ratio of 0.5 then gives 6950 output tokens and a cost of about 0.049. An empty
// list still counts as one batch. The real run may need more batches, because it never splits a
// memory between two.
CuratorEstimate MemoryCurator::estimate(const QList<ImportantMemory>& memories, double keepRatio)
{
    const qint64 tokens = tokensOfAll(memories);
    CuratorEstimate estimate;
    estimate.batches = int(std::max<qint64>(1, (tokens + batchTokenLimit - 1) / batchTokenLimit));
    estimate.inputTokens = tokens + 300 * qint64(estimate.batches);
    const qint64 outputTokens = std::llround(keepRatio * double(estimate.inputTokens));
    estimate.costYuan = double(estimate.inputTokens) * 0.000002 + double(outputTokens) * 0.000003;
    return estimate;
}

// Reads the blacklist paragraph from the member, so the result depends on the latest curate call;
// before the first one the paragraph is empty.
QString MemoryCurator::promptFor(const QStringList& texts, qint64 targetTokens, int maxSummaryChars) const
{
    QStringList items;
    items.reserve(texts.size());
    for (const QString& text : texts)
        items.append(QStringLiteral("- ") + text);
    return QStringLiteral("你是记忆整理助手。下面是用户在不同对话里累积的\"重要记忆点\"。\n") + m_promptClause
        + QStringLiteral(
            "任务：\n1. 删除语义重复的条目（同一事实只留一条，措辞取最完整的）；\n2. 合并同一主题的碎片"
            "（合并后必须是一句自包含的话）；\n3. 不得新增任何未出现的信息，不得丢弃独立的偏好或事实；"
            "\n4. 总长度控制在 ")
        + QString::number(targetTokens)
        + QStringLiteral(" token 以内，优先压缩啰嗦措辞而非丢事实；\n5. 【硬性单条字数预算】每条记忆最多 ")
        + QString::number(maxSummaryChars)
        + QStringLiteral(
            " 个字——不是建议，是上限。在这么紧的预算里只保留真正不可替代的核心事实，其余宁可删掉；\n6. "
            "只输出 JSON，不要解释、不要代码块：\n{\"memories\": [\"...\", \"...\"]}\n\n待整理条目：\n")
        + items.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<QStringList>> MemoryCurator::ask(
    QStringList texts, qint64 targetTokens, int maxSummaryChars)
{
    try {
        if (!m_provider)
            co_return std::nullopt;
        AiRequestOptions options;
        options.answerLimit = AiCallLimits::memoryCuration;
        auto asking = m_provider->sendMessage(
            { AiMessage { QStringLiteral("user"), promptFor(texts, targetTokens, maxSummaryChars), {} } },
            options);
        const AiResponse response = co_await std::move(asking);
        const Json decoded = aijson::parseAnswer(memorytext::jsonPart(response.content));
        const Json* list = aijson::member(decoded, "memories");
        // An answer that parses but has no "memories" array gives the input back unchanged. That
        // still counts as an answer, unlike the empty optional for a failed call.
        if (!decoded.is_object() || !list || !list->is_array())
            co_return texts;
        QStringList answer;
        for (const Json& element : *list) {
            const QString text = aijson::toText(element).trimmed();
            if (!text.isEmpty())
                answer.append(memorytext::clipToChars(text, maxSummaryChars));
        }
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<CuratorOutcome> MemoryCurator::curate(
    QStringList blacklist, QString conversationId, QString deviceId, int maxSummaryChars, double keepRatio)
{
    // Has to be set before the first request, as promptFor takes the paragraph from here.
    m_promptClause = MemoryBlacklist::promptClause(blacklist);

    auto reading = m_store->readAll(conversationId);
    const QList<ImportantMemory> read = co_await std::move(reading);

    QList<ImportantMemory> live;
    for (const ImportantMemory& memory : read) {
        // This runs before the locked memories are split off, so a lock does not protect a
        // blacklisted memory. The deletions also stand when every model call later fails.
        if (!blacklist.isEmpty() && MemoryBlacklist::matches(memory.summary(), blacklist)) {
            auto deleting = m_store->deleteMemory(memory.id());
            co_await std::move(deleting);
            continue;
        }
        live.append(memory);
    }

    QList<ImportantMemory> locked;
    QList<ImportantMemory> unlocked;
    for (const ImportantMemory& memory : live)
        (memory.locked() ? locked : unlocked).append(memory);
    const qint64 lockedTokens = tokensOfAll(locked);

    CuratorOutcome outcome;
    outcome.memoriesBefore = int(read.size());
    // With nothing to compact, the run ends here without a model call.
    if (unlocked.isEmpty()) {
        outcome.memoriesAfter = int(locked.size());
        outcome.tokensBefore = tokensOfAll(read);
        outcome.tokensAfter = lockedTokens;
        co_return outcome;
    }

    const qint64 total = tokensOfAll(unlocked);

    // The most important memories come first and, among equals, the oldest. The order matters
    // twice: it decides which of several memories with the same key becomes the source, and which
    // stored memories persist reuses first.
    std::stable_sort(
        unlocked.begin(), unlocked.end(), [](const ImportantMemory& a, const ImportantMemory& b) {
            if (a.importance() != b.importance())
                return a.importance() > b.importance();
            return a.createdAt() < b.createdAt();
        });
    QList<ImportantMemory> sources;
    QSet<QString> seenKeys;
    for (const ImportantMemory& memory : unlocked) {
        const QString key = memorytext::textKey(memory.summary());
        if (seenKeys.contains(key))
            continue;
        seenKeys.insert(key);
        sources.append(memory);
    }

    // A total of 1000 tokens at a ratio of 0.1 would give 100, which the floor raises to 200.
    const qint64 target = std::max<qint64>(200, std::llround(double(total) * keepRatio));

    QList<QList<ImportantMemory>> batches;
    qint64 batchTokens = 0;
    for (const ImportantMemory& memory : sources) {
        const qint64 cost = tokensOf(memory.summary());
        // Costs of 4000, 1500 and 1000 make two batches: the first two fit at 5500, and the third
        // would reach 6500. A memory above the limit by itself still gets a batch of its own.
        if (batches.isEmpty() || (!batches.last().isEmpty() && batchTokens + cost > batchTokenLimit)) {
            batches.append(QList<ImportantMemory> {});
            batchTokens = 0;
        }
        batches.last().append(memory);
        batchTokens += cost;
    }

    int calls = 0;
    QStringList merged;
    for (const QList<ImportantMemory>& batch : batches) {
        QStringList texts;
        for (const ImportantMemory& memory : batch)
            texts.append(memory.summary());
        // Each batch gets its own share of the reduction, never below 80: a batch of 100 tokens at
        // a ratio of 0.5 is asked for 80, not 50.
        const qint64 batchTarget = std::max<qint64>(80, std::llround(double(tokensOfAll(batch)) * keepRatio));
        auto asking = ask(texts, batchTarget, maxSummaryChars);
        const std::optional<QStringList> answer = co_await std::move(asking);
        if (answer) {
            merged.append(*answer);
            ++calls;
        } else {
            // The original texts stand in for the missing answer; otherwise these memories would
            // be absent from the result and persist could delete or overwrite them.
            merged.append(texts);
        }
    }
    // The model sees one batch at a time, so two answers may hold the same sentence.
    merged = distinctTexts(merged);

    QStringList finalTexts = merged;
    const qint64 mergedTokens = tokensOfTexts(merged);
    // A second pass over the merged texts runs only when they clearly miss the target. With a
    // target of 500 they must exceed 800 tokens and number at least 4. If that call fails, the
    // merged texts stay as they are.
    if (double(mergedTokens) > 1.6 * double(target) && merged.size() > 3) {
        auto asking = ask(merged, target, maxSummaryChars);
        const std::optional<QStringList> answer = co_await std::move(asking);
        if (answer) {
            finalTexts = distinctTexts(*answer);
            ++calls;
        }
    }

    auto writing = persist(conversationId, finalTexts, deviceId, sources);
    co_await std::move(writing);

    outcome.memoriesAfter = int(finalTexts.size() + locked.size());
    outcome.tokensBefore = total + lockedTokens;
    outcome.tokensAfter = tokensOfTexts(finalTexts) + lockedTokens;
    outcome.modelCalls = calls;
    co_return outcome;
}

QCoro::Task<void> MemoryCurator::persist(
    QString conversationId, QStringList finalTexts, QString deviceId, QList<ImportantMemory> sources)
{
    // Without this return, an empty result would pair with nothing and the second loop would
    // soft-delete every source.
    if (finalTexts.isEmpty())
        co_return;
    // Texts and sources are paired by position, not by content, so a stored memory may receive a
    // text that was made from others. With 5 sources and 3 texts, the first 3 are rewritten and
    // the other 2 soft-deleted. With 2 sources and 3 texts, one new memory is created.
    const qsizetype paired = std::min(finalTexts.size(), sources.size());
    for (qsizetype i = 0; i < paired; ++i) {
        ImportantMemory::Edit change;
        change.newSummary = finalTexts.at(i);
        auto storing = m_store->insertOrMerge(sources.at(i).edit(deviceId, change));
        co_await std::move(storing);
    }
    for (qsizetype j = paired; j < sources.size(); ++j) {
        ImportantMemory::Edit change;
        change.newDeleted = true;
        auto storing = m_store->insertOrMerge(sources.at(j).edit(deviceId, change));
        co_await std::move(storing);
    }
    for (qsizetype i = paired; i < finalTexts.size(); ++i) {
        ImportantMemory::Fields fields
            = ImportantMemory::create(conversationId, deviceId, finalTexts.at(i), {}, 0.8).fields();
        // Cleared so that a memory written by this step does not carry a time of last use.
        fields.lastUsedAt.reset();
        auto storing = m_store->insertOrMerge(ImportantMemory(fields));
        co_await std::move(storing);
    }
}
