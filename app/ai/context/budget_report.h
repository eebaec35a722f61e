#pragma once

#include <QString>

#include <optional>

// How one single-chat request was fitted into the model's window. Shown under the composer and
// kept as the conversation's last budget.
struct BudgetReport {
    qint64 budgetTokens = 0;
    // Role prompt (counted twice: the clients send it twice), current message, kept memories and
    // kept history.
    qint64 usedTokens = 0;
    qint64 historyCount = 0;
    qint64 keptCount = 0;
    qint64 droppedCount = 0;
    qint64 memoriesKept = 0;
    qint64 memoriesTotal = 0;
    // The first message of the sliding tail, to be stored as the conversation's new anchor.
    std::optional<QString> slideAnchorId;
    // The current message and the role prompt alone did not fit the limit.
    bool overflow = false;

    // "本次输入约 1234 / 64000 token（历史 10/12 条，滑掉 2 条，记忆点 3 条）"
    QString summary() const;

    bool operator==(const BudgetReport&) const = default;
};
