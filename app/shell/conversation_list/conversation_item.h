#pragma once

#include <QDateTime>
#include <QString>

class Conversation;

// One row of the conversation list, as the shell hands it over.
struct ConversationItem {
    QString id;
    QString title;
    QDateTime updatedAt;
    bool pinned = false;

    static ConversationItem from(const Conversation& conversation);
    bool operator==(const ConversationItem&) const = default;
};
