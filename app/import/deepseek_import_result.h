#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One conversation read from a JSON chat export.
struct DeepSeekImportResult {
    // Found in the file, or derived from its title and time.
    QString conversationId;
    // Absent when the conversation has no "title".
    std::optional<QString> title;
    // In the order of the file.
    QList<ChatMessage> messages;
    // Team exports only: whether it is a group chat, and its members' conversation ids.
    bool isGroup = false;
    QStringList memberIds;
};
