#pragma once

#include "ai/ai_call_limits.h"

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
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
    // Not sent. A non-streamed call ends by the client's receive time-out for the request's size
    // plus this, as a time-out, however the service keeps the connection alive.
    std::chrono::milliseconds answerLimit = AiCallLimits::answer;
    // Not sent. The latest end of the call whatever its own limit (a job that must end by its
    // own time hands it on); Forever when none.
    QDeadlineTimer deadline { QDeadlineTimer::Forever };
};
