#include "ai/memory_search_service.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_provider.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_blacklist.h"
#include "base/clock.h"
#include "base/json.h"

#include <cmath>

MemorySearchService::MemorySearchService(std::shared_ptr<AiProvider> provider)
    : m_provider(std::move(provider))
{
}

QString MemorySearchService::questionKey(const QString& question)
{
    static const QString dropped = QStringLiteral("，。、；：！？,.;:!?");
    QString key;
    const QString lower = question.toLower();
    key.reserve(lower.size());
    for (QChar c : lower) {
        if (c.isSpace() || dropped.contains(c))
            continue;
        key.append(c);
    }
    return key;
}

bool MemorySearchService::hasCache(const QString& question) const
{
    return m_cache.contains(questionKey(question));
}

namespace {

QString jsonPart(const QString& reply)
{
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < open)
        return reply.trimmed();
    return reply.mid(open, close - open + 1);
}

} // namespace

QCoro::Task<MemorySearchOutcome> MemorySearchService::search(
    QStringList blacklist, QList<ImportantMemory> memories, qint64 tokenBudget, QString question)
{
    const QString key = questionKey(question);
    if (auto cached = m_cache.constFind(key); cached != m_cache.constEnd())
        co_return MemorySearchOutcome { cached.value() };

    const qint64 now = Clock::instance().nowMicros();
    if (m_lastCallMicros && now - *m_lastCallMicros < minimumCallSpacingMicros)
        co_return MemorySearchOutcome {};

    QList<ImportantMemory> offered;
    qint64 used = 0;
    for (const ImportantMemory& memory : memories) {
        if (MemoryBlacklist::matches(memory.summary(), blacklist))
            continue;
        const qint64 cost = TokenEstimator::estimate(memory.summary()) + 12;
        if (used + cost > tokenBudget)
            break;
        used += cost;
        offered.append(memory);
    }
    if (offered.isEmpty()) {
        m_cache.insert(key, {});
        co_return MemorySearchOutcome {};
    }

    // Recorded before the call is awaited, so a search that starts meanwhile is held back too.
    m_lastCallMicros = now;

    QStringList lines;
    for (qsizetype i = 0; i < offered.size(); ++i)
        lines.append(QString::number(i) + QStringLiteral(": ") + offered.at(i).summary());
    const QString prompt
        = QStringLiteral(
              "你是记忆检索助手。用户在问一件过去的事，从【记忆列表】里挑出与问题真正相关的条目编号。\n")
        + MemoryBlacklist::promptClause(blacklist)
        + QStringLiteral("相关是指：这条记忆能帮助回答用户的问题，语义相关即可（不必逐字匹配）。\n只输出 "
                         "JSON：{\"ids\":[0,2]} "
                         "—— 编号是记忆前的数字；没有相关条目输出 {\"ids\":[]}。\n不要解释，不要 "
                         "markdown。\n\n记忆列表：\n")
        + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n用户的问题：") + question;

    try {
        AiRequestOptions options;
        options.answerLimit = AiCallLimits::memorySearch;
        auto asking = m_provider->sendMessage({ AiMessage { QStringLiteral("user"), prompt, {} } }, options);
        const AiResponse response = co_await std::move(asking);
        const Json decoded = aijson::parseAnswer(jsonPart(response.content));
        QStringList ids;
        if (decoded.is_object() && decoded.contains("ids")) {
            const Json& list = decoded.at("ids");
            if (!list.is_array())
                co_return MemorySearchOutcome {};
            for (const Json& element : list) {
                if (!element.is_number())
                    continue;
                const double n = element.get<double>();
                if (n >= 0 && n < double(offered.size()))
                    ids.append(offered.at(qsizetype(std::trunc(n))).id());
            }
        }
        m_cache.insert(key, ids);
        co_return MemorySearchOutcome { ids };
    } catch (...) {
        co_return MemorySearchOutcome {};
    }
}
