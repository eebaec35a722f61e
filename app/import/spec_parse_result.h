#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QStringList>

// The turns read from a chat log by its speaker marks.
struct SpecParseResult {
    QList<ChatMessage> messages;
    // Non-empty lines before the first marked turn, trimmed; collected only when the marks came
    // from the user's own marking, so the user can see what was left out.
    QStringList unclassifiedLines;
};
