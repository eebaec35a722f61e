#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a chat list asks of one conversation: its newest live messages, not all of them.
struct MessageWindowRequest {
    // How many of the newest messages to read (at least 1).
    int limit = 20;
    // Messages to treat as absent: neither read nor counted (those folded into a summary).
    QStringList excludedIds;
    // A message that must be read together with everything after it, however far back it lies
    // (a search result to jump to).
    std::optional<QString> anchorId;

    bool operator==(const MessageWindowRequest&) const = default;
};

// The answer to a MessageWindowRequest.
struct MessageWindow {
    // Oldest first: the newest `limit` messages, or from the anchor on when that is more.
    QList<ChatMessage> messages;
    // How many live messages the conversation has, the excluded ones left out.
    int total = 0;
    // The anchor's position among those `total` messages (0 = the oldest); none when it is not
    // a live, non-excluded message of the conversation.
    std::optional<int> anchorIndex;
    // What this answers.
    MessageWindowRequest request;
};
