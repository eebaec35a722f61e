#pragma once

#include "data/models/chat_message.h"

#include <QString>

// One message found by the message search, with the short text shown for it.
struct SearchHit {
    ChatMessage message;
    QString snippet;
};
