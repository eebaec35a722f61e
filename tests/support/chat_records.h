#pragma once

#include "data/models/chat_message.h"

#include <QString>

// A message as this device's chat would have stored it, with the id a test chooses.
ChatMessage storedMessage(
    const QString& id, const QString& conversationId, MessageRole role, const QString& text);
