#pragma once

#include "data/models/chat_message.h"
#include "settings/identity_profile.h"

#include <QColor>
#include <QHash>
#include <QStringList>

class ChatIdentityStore;

// Who speaks in a bubble's first line: the label, the avatar and the identity that a tap on the
// line edits. Pure; the profile comes from the identity store (an empty one while it loads).
struct SpeakerHeader {
    QString label;
    // Index into avatarColors() (0 for a single chat's AI).
    int colorIndex = 0;
    std::optional<QString> avatarPath;
    // "user", "ai", or "group:" and the speaker id.
    QString identityKind;

    static SpeakerHeader of(const ChatMessage& message, bool isGroup, const QStringList& memberIds,
        const QHash<QString, QString>& memberTitles, const IdentityProfile& profile);

    // The profile to show for a message, or an empty one when the store is not ready.
    static IdentityProfile profileFor(
        const ChatMessage& message, bool isGroup, const ChatIdentityStore* store);

    static const QList<QColor>& avatarColors();

    bool operator==(const SpeakerHeader&) const = default;
};
