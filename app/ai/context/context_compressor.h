#pragma once

#include "ai/context/compression_cost_estimate.h"
#include "ai/context/compression_outcome.h"
#include "ai/context/compression_plan.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/compression_level.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class AiProvider;

// Shrinks what the model sees of a long conversation without touching a stored message. The
// newest and the oldest messages stay as they are; of the middle, the newer part stays, the
// next part shrinks to excerpts and the oldest part folds into one model-written summary.
// Messages that a memory was drawn from, and earlier summaries, always stay. The result is a
// CompactionView; deleting it gives back the whole history.
class ContextCompressor {
public:
    explicit ContextCompressor(std::shared_ptr<AiProvider> provider);

    // `messages` are the conversation's live ones, oldest first. A refusal is a skipped outcome
    // with its reason; only a failed summary call throws, and then nothing is built.
    QCoro::Task<CompressionOutcome> compress(QString conversationId, QString deviceId,
        QList<ImportantMemory> memories, QList<ChatMessage> messages, ConversationSettings settings);

    // Everything a compression decides before it calls the model (including the check that it
    // can pay off at all).
    static CompressionPlan plan(const QList<ChatMessage>& messages, const QList<ImportantMemory>& memories,
        const ConversationSettings& settings);

    // The view a plan makes with the given summary.
    static CompactionView viewFrom(const CompressionPlan& plan, const QList<ChatMessage>& messages,
        const QString& conversationId, const QString& deviceId, const QString& summary);

    static CompressionCostEstimate estimateCost(
        const QList<ChatMessage>& messages, const ConversationSettings& settings);
    static CompressionCostEstimate estimateCost(qint64 totalChars, qint64 tokens, CompressionLevel level);

    // The level a conversation's settings ask for (the stored index clamped).
    static CompressionLevel levelOf(const ConversationSettings& settings);
    // The answer of the content (reasoning and citations removed, trimmed), cut to the level's
    // excerpt length with "……" when longer.
    static QString excerptOf(const QString& content, CompressionLevel level);
    // The transcript lines cut into pieces of at most chunkLimit characters (a longer single
    // line makes a piece of its own).
    static QStringList chunksOf(const QList<ChatMessage>& messages);
    static QString promptHead(int summaryLimit);
    static bool isMemoryProtected(const ChatMessage& message, const QList<ImportantMemory>& memories);

    static constexpr qsizetype chunkLimit = 40000;
    static constexpr int mergeGroupSize = 6;
    static constexpr int minimumMessages = 6;

    // The summary of the messages, at most `summaryLimit` characters; "" for no messages.
    QCoro::Task<QString> summarize(int summaryLimit, QList<ChatMessage> messages);

private:
    QCoro::Task<QString> callModel(QString prompt, int summaryLimit);

    std::shared_ptr<AiProvider> m_provider;
};
