#pragma once

#include "ai/context/budget_report.h"
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"

#include <QList>

// What one single-chat send keeps: history oldest first, memories most important first.
struct BudgetResult {
    QList<ChatMessage> messages;
    QList<ImportantMemory> memories;
    BudgetReport report;
};
