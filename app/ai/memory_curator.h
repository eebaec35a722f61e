#pragma once

#include "ai/curator_estimate.h"
#include "ai/curator_outcome.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AiProvider;
class ImportantMemoryStore;

// Compacts one conversation's memories with the model: blacklisted ones go, repeats and fragments
// of one topic merge, and the total shrinks toward the keep ratio. Locked memories are never sent
// or rewritten. Every removal is a soft delete with a ticked vector, so a sync cannot revive it.
class MemoryCurator {
public:
    MemoryCurator(std::shared_ptr<AiProvider> provider, std::shared_ptr<ImportantMemoryStore> store);

    // Store failures end the run with their error; model failures keep the texts they were given.
    QCoro::Task<CuratorOutcome> curate(QStringList blacklist, QString conversationId, QString deviceId,
        int maxSummaryChars, double keepRatio);

    static CuratorEstimate estimate(const QList<ImportantMemory>& memories, double keepRatio);

    // A memory or text costs its estimate plus 6 here.
    static qint64 tokensOf(const QString& text);
    static constexpr qint64 batchTokenLimit = 6000;

    QString promptFor(const QStringList& texts, qint64 targetTokens, int maxSummaryChars) const;

private:
    // The model's texts, or nothing when the call or its answer failed.
    QCoro::Task<std::optional<QStringList>> ask(QStringList texts, qint64 targetTokens, int maxSummaryChars);
    QCoro::Task<void> persist(
        QString conversationId, QStringList finalTexts, QString deviceId, QList<ImportantMemory> sources);

    std::shared_ptr<AiProvider> m_provider;
    std::shared_ptr<ImportantMemoryStore> m_store;
    QString m_promptClause;
};
