#pragma once

#include "ai/memory_search_outcome.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AiProvider;

// Asks the model which memories bear on a question about the past. Answers are cached per
// question (case, blanks and punctuation ignored) for the service's life, and the model is asked
// at most once per 10 seconds: a question asked too soon gets no answer rather than waiting.
class MemorySearchService {
public:
    explicit MemorySearchService(std::shared_ptr<AiProvider> provider);

    // Never fails: a failed call or an unreadable answer gives no memories (and caches nothing).
    QCoro::Task<MemorySearchOutcome> search(
        QStringList blacklist, QList<ImportantMemory> memories, qint64 tokenBudget, QString question);
    bool hasCache(const QString& question) const;

    // The question without case, white space and ，。、；：！？,.;:!?
    static QString questionKey(const QString& question);
    static constexpr qint64 minimumCallSpacingMicros = 10'000'000;

private:
    std::shared_ptr<AiProvider> m_provider;
    QHash<QString, QStringList> m_cache;
    std::optional<qint64> m_lastCallMicros;
};
