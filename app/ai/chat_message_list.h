#pragma once

#include "ai/ai_message.h"
#include "ai/ai_request_options.h"
#include "base/json.h"

#include <QList>

#include <functional>

// The "messages" list of a chat request, built around the role prompt: the prompt first, the
// conversation, and the prompt once more right before the last entry so that a long history
// cannot talk the model out of its role. `content` gives each message's "content" value in the
// client's own form.
Json buildChatMessageList(const QList<AiMessage>& messages, const AiRequestOptions& options,
    const std::function<Json(const AiMessage&)>& content);

// The temperature as sent: clamped into 0.0 to 2.0.
double clampedTemperature(double temperature);

// The part of a path after its last "/" or "\".
QString pathBaseName(const QString& path);
// The part of a path after its last ".", lower-cased; the whole path when it has no ".".
QString pathExtension(const QString& path);
