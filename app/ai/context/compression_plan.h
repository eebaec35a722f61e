#pragma once

#include "data/models/chat_message.h"
#include "data/models/compression_level.h"

#include <QList>
#include <QString>

#include <optional>

// What a compression will do, decided before any model call: which middle messages stay,
// which shrink to an excerpt and which fold into the summary. A plan with a refusal makes no
// call at all.
struct CompressionPlan {
    enum class Treatment { verbatim, excerpt, fold };

    struct MiddleEntry {
        int index = 0; // into the given message list
        Treatment treatment = Treatment::verbatim;
        QString excerpt; // for Treatment::excerpt
    };

    CompressionLevel level = CompressionLevel::medium;
    qint64 tokensBefore = 0;
    // Set when the compression is refused; nothing below is meaningful then.
    std::optional<QString> refusal;

    int keepOldest = 0;
    int keepNewest = 0;
    int protectedCount = 0;
    int foldedCount = 0;
    int excerptedCount = 0;
    qint64 projectedTokens = 0;

    // Indexes into the given list.
    QList<int> systemIndexes;
    QList<int> oldestIndexes;
    QList<int> newestIndexes;
    // The middle, in list order.
    QList<MiddleEntry> middle;
    // Folded and excerpted middle messages (whole), ordered by creation time: what the summary
    // is written from.
    QList<ChatMessage> toSummarize;
};
