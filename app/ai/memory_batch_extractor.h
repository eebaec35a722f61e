#pragma once

#include "ai/batch_memory_estimate.h"
#include "ai/batch_memory_outcome.h"
#include "ai/memory_batch_reply.h"
#include "ai/memory_settings.h"
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AiProvider;
class ImportantMemoryStore;
class MessageStore;

// Extracts memories from a stretch of a conversation at once, 40 messages per model call, then
// asks the model once more to group and tighten what it added.
class MemoryBatchExtractor {
public:
    using Item = MemoryBatchReply::Item;

    MemoryBatchExtractor(std::shared_ptr<AiProvider> provider, std::shared_ptr<MessageStore> messages,
        std::shared_ptr<ImportantMemoryStore> memories);

    // The conversation's non-system messages with text, in store order; with a cursor only those
    // created after it (milliseconds since the epoch). A cursor past now plus the allowed skew
    // that no message is dated at or past marks nothing.
    QCoro::Task<QList<ChatMessage>> pendingMessages(QString conversationId, std::optional<qint64> cursor);
    static BatchMemoryEstimate estimate(const QList<ChatMessage>& messages);

    // A store failure ends the run with its error; failed model calls only skip their batch.
    QCoro::Task<BatchMemoryOutcome> run(QStringList blacklist, QString conversationId, QString deviceId,
        QList<ChatMessage> messages, std::function<void(int, int)> onProgress, MemorySettings settings,
        std::function<bool()> isCancelled);

    static constexpr int batchSize = 40;

    static QString batchText(const QList<ChatMessage>& batch);
    static QString extractionPrompt(const QString& batchText, const QString& clause, int maxSummaryChars);
    static QString refinePrompt(
        const QList<ImportantMemory>& added, const QString& clause, int maxSummaryChars);
    // Throws when the answer cannot be read.
    static QList<Item> parseItems(const QString& reply) { return MemoryBatchReply::readItems(reply); }

private:
    // The number of memories the refine step deleted.
    QCoro::Task<int> refine(
        QStringList blacklist, QString deviceId, int maxSummaryChars, QList<ImportantMemory> added);

    std::shared_ptr<AiProvider> m_provider;
    std::shared_ptr<MessageStore> m_messages;
    std::shared_ptr<ImportantMemoryStore> m_memories;
};
