#pragma once

#include "ai/ai_message.h"
#include "ai/context/budget_report.h"

#include <QList>
#include <QString>

#include <optional>

// The request of one single-chat turn as the model will see it.
struct AssembledContext {
    QList<AiMessage> messages;
    BudgetReport report;
    // "提示词记忆点过长…" when the role prompt or the memories had to be cut.
    std::optional<QString> notice;
};
