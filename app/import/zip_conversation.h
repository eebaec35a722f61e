#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QString>

// One conversation read from a DeepSeek data archive by the command-line import.
struct ZipConversation {
    // DeepSeek's session id, used unchanged as the conversation id.
    QString sessionId;
    QString title;
    bool pinned = false;
    // Oldest first.
    QList<ChatMessage> messages;
};
