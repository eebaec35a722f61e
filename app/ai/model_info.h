#pragma once

#include <QString>

// One entry of the model catalogue.
struct ModelInfo {
    QString id;
    QString label;
    qint64 contextWindow = 0;

    // "128K 上下文", "1M 上下文", "1.5M 上下文".
    QString windowLabel() const;

    bool operator==(const ModelInfo&) const = default;
};
