#pragma once

#include "base/json.h"

#include <QString>

#include <optional>

// How one speaker is shown: name, optional avatar image, and the role prompt for group chats.
struct IdentityProfile {
    QString name;
    std::optional<QString> avatarPath;
    QString groupRolePrompt;

    // "avatarPath" is written only when present.
    Json toJson() const;
    // Missing members read as empty (avatar: absent); a member that is present but not text,
    // or a value that is not an object, throws std::invalid_argument.
    static IdentityProfile fromJson(const Json& json);

    bool operator==(const IdentityProfile&) const = default;
};
