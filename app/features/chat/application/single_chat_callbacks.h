#pragma once

#include "ai/context/budget_report.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// How a single-chat send reports its progress to the chat controller. Every text callback gets
// the whole text of the current attempt so far, so the screen keeps no buffer of its own.
struct SingleChatCallbacks {
    std::function<void(const QString& answerSoFar)> onAnswer;
    std::function<void(const BudgetReport& report)> onBudget;
    // The notice so far, the features switched off in this send, and the new thinking and search
    // flags where the fallback changed them.
    std::function<void(const QString& notice, const QSet<QString>& disabled, std::optional<bool> thinking,
        std::optional<bool> search)>
        onFeatureFallback;
    std::function<void()> onMemoriesChanged;
    // A new attempt begins: previews of the failed one go away.
    std::function<void()> onAttemptStart;
    std::function<void(const QString& reasoningSoFar)> onReasoning;
    // The user's row is stored (from here on it stays, whatever happens to the reply).
    std::function<void(const QString& messageId)> onQuestionStored;
};
