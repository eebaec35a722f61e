#pragma once

#include "data/models/compaction_view.h"

#include <QString>

#include <optional>

// The result of one compression. A skipped one carries the token count, the reason and zero
// counts; a made one carries the new view.
struct CompressionOutcome {
    qint64 tokensBefore = 0;
    int foldedCount = 0;
    int excerptedCount = 0;
    // Middle messages kept because a memory was drawn from them.
    int protectedCount = 0;
    int keptOldest = 0;
    int keptNewest = 0;
    bool skipped = false;
    std::optional<QString> message;
    std::optional<CompactionView> view;

    static CompressionOutcome skip(qint64 tokensBefore, QString reason)
    {
        CompressionOutcome outcome;
        outcome.tokensBefore = tokensBefore;
        outcome.skipped = true;
        outcome.message = std::move(reason);
        return outcome;
    }
};
