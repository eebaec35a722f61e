/*
 * Holds the counts and cost of a batch run and turns them into one Chinese result line, shorter
 * when the run was cancelled.
 */
#pragma once

#include "ai/memory_reply_text.h"

#include <QString>

// What a batch extraction did.
struct BatchMemoryOutcome {
    int processed = 0;
    int batches = 0;
    // Added and not removed again by the refine step.
    int added = 0;
    double costYuan = 0.0;
    bool cancelled = false;

    QString display() const
    {
        // The cancelled form leaves out the batches and the cost, even when those fields are
        // filled.
        if (cancelled)
            return QStringLiteral("已取消：处理 ") + QString::number(processed) + QStringLiteral(" 条，新增 ")
                + QString::number(added) + QStringLiteral(" 个记忆点");
        return QStringLiteral("处理 ") + QString::number(processed) + QStringLiteral(" 条，新增 ")
            + QString::number(added) + QStringLiteral(" 个记忆点（") + QString::number(batches)
            + QStringLiteral(" 批，约 ¥") + memorytext::yuanText(costYuan) + QStringLiteral("）");
    }
};
