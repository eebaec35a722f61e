#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"

#include <QHash>
#include <QString>

#include <optional>

// Which font family each message's text uses: the conversation's own AI and user fonts, else
// the global ones; in a group, a member's own font when one is stored for it. None is the
// default font.
struct MessageFonts {
    std::optional<QString> aiFamily;
    std::optional<QString> userFamily;
    QHash<QString, QString> groupFonts; // speaker id -> font record as JSON text

    static MessageFonts resolve(const std::optional<ConversationSettings>& settings,
        const std::optional<Json>& globalAi, const std::optional<Json>& globalUser);

    std::optional<QString> familyFor(const ChatMessage& message, bool isGroup) const;

    // The "family" of a stored font record; none for none, empty or anything unreadable.
    static std::optional<QString> decodeFontFamily(const std::optional<QString>& record);
};
