#pragma once

#include "ai/dedup_result.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class AiProvider;

// Asks the model whether a new memory says the same as one already stored, even in other words.
// Best effort: every failure is "no match".
class MemoryDeduplicator {
public:
    explicit MemoryDeduplicator(std::shared_ptr<AiProvider> provider);

    // Offers the existing memories in the given order while they fit `tokenBudget`.
    QCoro::Task<DedupResult> check(
        ImportantMemory candidate, QList<ImportantMemory> existing, qint64 tokenBudget);

    static QString promptFor(const ImportantMemory& candidate, const QList<ImportantMemory>& offered);

private:
    std::shared_ptr<AiProvider> m_provider;
};
