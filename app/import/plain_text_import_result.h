#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QString>

// The messages read from a plain-text chat log.
struct PlainTextImportResult {
    // The conversation id given to the importer.
    QString conversationId;
    QList<ChatMessage> messages;
};
