#pragma once

#include <QString>

#include <optional>

// One resolved member of a group chat: an AI conversation speaking in the group. Immutable.
struct GroupMember {
    // The member conversation; also the speaker id of its replies.
    QString conversationId;
    // Display name: the group nickname, else the conversation's AI name (unless "AI"), else the
    // conversation's title, else "AI".
    QString name;
    // Trimmed and upper-cased; "" when none.
    QString memoryCode;
    // The member conversation's model setting as stored.
    std::optional<QString> model;
    // The group nickname as stored ("" when none).
    QString nickname;
    // The group role prompt, else the member's own prompt merged with those sharing its code.
    QString rolePrompt;

    // The name it speaks, is addressed and is tagged under.
    QString effectiveName() const
    {
        const QString trimmed = nickname.trimmed();
        return trimmed.isEmpty() ? name : trimmed;
    }
};
