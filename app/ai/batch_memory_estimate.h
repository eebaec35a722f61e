#pragma once

#include "ai/memory_reply_text.h"

#include <QString>

// What a batch extraction is expected to cost, shown before the user confirms it.
struct BatchMemoryEstimate {
    int batches = 0;
    qint64 inputTokens = 0;
    double costYuan = 0.0;

    QString display() const
    {
        return QString::number(batches) + QStringLiteral(" 批 · 输入约 ") + QString::number(inputTokens)
            + QStringLiteral(" token · 预计 ¥") + memorytext::yuanText(costYuan);
    }
};
