#pragma once

#include <QString>

#include <optional>

// The options of one chat call; a default-constructed value is the default options.
struct AiRequestOptions {
    bool thinking = false;
    bool webSearch = false;
    // Clamped into 0.0 to 2.0 when sent.
    double temperature = 1.0;
    std::optional<QString> systemPrompt;
    // "low", "high" or "max".
    QString reasoningEffort = QStringLiteral("high");
    // Sent only when present and greater than 0.
    std::optional<int> maxTokens;
};
