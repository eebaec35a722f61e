#pragma once

#include <QString>

// What a compression would cost, worked out without calling the model.
struct CompressionCostEstimate {
    int modelCalls = 0;
    double costYuan = 0.0;

    // "预计 <calls> 次模型调用，约 ¥<price to three decimals>".
    QString display() const
    {
        return QStringLiteral("预计 %1 次模型调用，约 ¥%2").arg(modelCalls).arg(costYuan, 0, 'f', 3);
    }
};
