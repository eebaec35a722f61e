#pragma once

#include "data/models/chat_message.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one send carries from the composer to the runner that answers it: the words, the two
// toggles as they stood when the user pressed send, the files picked for it, and who sent it.
struct SendRequest {
    QString conversationId;
    QString text;
    // Single chats only: a group send carries text alone.
    QStringList attachmentPaths;
    bool webSearch = false;
    bool thinking = false;
    QString deviceId;
    QString deviceName;
    // The stored question of the send before, which failed: this send asks it again, so its row
    // is written over (same id, this text and these files) instead of a second row beside it.
    std::optional<ChatMessage> askedAgain;
};
