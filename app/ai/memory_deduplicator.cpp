/*
 * Finds a stored memory with the same meaning by numbering the stored ones in a prompt and turning
 * the number the model answers back into an id. The numbers are positions in the list offered to
 * the model, not in the caller's full list, so prompt and lookup must use the same list. Errors
 * while asking or reading end as "no match".
 */
#include "ai/memory_deduplicator.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_provider.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_reply_text.h"
#include "base/json.h"

#include <cmath>

MemoryDeduplicator::MemoryDeduplicator(std::shared_ptr<AiProvider> provider)
    : m_provider(std::move(provider))
{
}

QString MemoryDeduplicator::promptFor(const ImportantMemory& candidate, const QList<ImportantMemory>& offered)
{
    QStringList lines;
    lines.reserve(offered.size());
    // Numbering starts at 0 to agree with the index that check uses on the answer.
    for (qsizetype i = 0; i < offered.size(); ++i)
        lines.append(QString::number(i) + QStringLiteral(": [id=") + offered.at(i).id() + QStringLiteral("] ")
            + offered.at(i).summary());
    return QStringLiteral(
               "你是记忆去重助手。判断【新记忆】是否与下面【已有记忆】中的某条表达同一个意思（措辞不同也"
               "算，比如同一件事的不同说法/缩写/补充）。\n只输出 JSON：{\"match\": 序号} —— 序号是已有"
               "记忆前的数字；若没有任何一条与新记忆语义重复，输出 {\"match\": -1}。\n不要解释，不要 "
               "markdown。\n\n已有记忆：\n")
        + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n新记忆：") + candidate.summary();
}

QCoro::Task<DedupResult> MemoryDeduplicator::check(
    ImportantMemory candidate, QList<ImportantMemory> existing, qint64 tokenBudget)
{
    if (existing.isEmpty() || !m_provider)
        co_return DedupResult::noMatch();
    QList<ImportantMemory> offered;
    qint64 used = 0;
    for (const ImportantMemory& memory : existing) {
        const qint64 cost = TokenEstimator::estimate(memory.summary()) + 12;
        // Stops at the first memory that does not fit, even if a later one would. With a budget of
        // 100 and costs of 60, 50 and 20, only the first is offered, so the caller should put the
        // likeliest matches first.
        if (used + cost > tokenBudget)
            break;
        used += cost;
        offered.append(memory);
    }
    // Reached when even the first memory exceeds the budget; no request is sent.
    if (offered.isEmpty())
        co_return DedupResult::noMatch();

    try {
        AiRequestOptions options;
        options.answerLimit = AiCallLimits::memoryDeduplication;
        auto asking = m_provider->sendMessage(
            { AiMessage { QStringLiteral("user"), promptFor(candidate, offered), {} } }, options);
        const AiResponse response = co_await std::move(asking);
        const Json decoded = aijson::parseAnswer(memorytext::jsonPart(response.content));
        if (!decoded.is_object() || !decoded.contains("match"))
            co_return DedupResult::noMatch();
        const Json& match = decoded.at("match");
        if (!match.is_number())
            co_return DedupResult::noMatch();
        const double n = match.get<double>();
        // The prompt's -1 for "none" fails here, as do NaN and numbers past the end. The test
        // precedes the cast, so the index is valid: with 3 memories offered, 2.7 passes and is cut
        // to 2.
        if (!(n >= 0 && n < double(offered.size())))
            co_return DedupResult::noMatch();
        co_return DedupResult { offered.at(qsizetype(std::trunc(n))).id() };
    } catch (...) {
        co_return DedupResult::noMatch();
    }
}
