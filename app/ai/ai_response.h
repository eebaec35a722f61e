#pragma once

#include <QString>

// The reply of a non-streamed call: the answer text only.
struct AiResponse {
    QString content;
};
