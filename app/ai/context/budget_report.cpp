/*
 * Words the budget figures as one Chinese status line, adding the dropped, memory and overflow
 * parts only when they apply.
 */
#include "ai/context/budget_report.h"

QString BudgetReport::summary() const
{
    QString line = QStringLiteral("本次输入约 ") + QString::number(usedTokens) + QStringLiteral(" / ")
        + QString::number(budgetTokens) + QStringLiteral(" token") + QStringLiteral("（历史 ")
        + QString::number(keptCount) + QLatin1Char('/') + QString::number(historyCount)
        + QStringLiteral(" 条");
    if (droppedCount > 0)
        line += QStringLiteral("，滑掉 ") + QString::number(droppedCount) + QStringLiteral(" 条");
    if (memoriesKept > 0)
        line += QStringLiteral("，记忆点 ") + QString::number(memoriesKept) + QStringLiteral(" 条");
    // Closes the bracket opened with the history counts, so the optional counts stay inside it and
    // the overflow note follows outside.
    line += QStringLiteral("）");
    if (overflow)
        line += QStringLiteral("；当前消息过长，历史已压到最小");
    return line;
}
