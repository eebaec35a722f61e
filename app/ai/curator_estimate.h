#pragma once

#include "ai/memory_reply_text.h"

#include <QString>

// What a curation is expected to cost, shown before the user confirms it.
struct CuratorEstimate {
    int batches = 1;
    qint64 inputTokens = 0;
    double costYuan = 0.0;

    QString display() const
    {
        return QStringLiteral("约 ") + QString::number(batches) + QStringLiteral(" 次调用，输入约 ")
            + QString::number(inputTokens) + QStringLiteral(" token，预计 ¥")
            + memorytext::yuanText(costYuan);
    }
};
