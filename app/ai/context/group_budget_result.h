#pragma once

#include "ai/context/group_truncation_notice.h"
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"

#include <QList>
#include <QString>

#include <utility>

// One group member's clipped request parts. Histories are oldest first; memories most important
// first.
struct GroupBudgetResult {
    QString rolePrompt;
    QList<ImportantMemory> memories;
    QList<ChatMessage> groupHistory;
    // One entry per shared conversation given, in the order given.
    QList<std::pair<QString, QList<ChatMessage>>> sharedHistories;
    QList<GroupTruncationNotice> notices;
};
