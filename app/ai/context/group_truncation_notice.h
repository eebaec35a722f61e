#pragma once

#include <QString>

// One part of a group member's request that was clipped to fit its share of the window.
struct GroupTruncationNotice {
    QString member;
    // "角色提示词", "记忆点", "本群上下文" or "共享会话(<id>)上下文".
    QString section;

    // "小助手 的角色提示词过长，已截断"
    QString text() const { return member + QStringLiteral(" 的") + section + QStringLiteral("过长，已截断"); }

    bool operator==(const GroupTruncationNotice&) const = default;
};
