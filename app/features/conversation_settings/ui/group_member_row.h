#pragma once

#include "features/conversation_settings/group_member_record.h"

#include <QWidget>

namespace ui {
class Label;
}

// One member of a group chat in the conversation settings: a small round avatar in the
// member's colour with the app's mascot, and the member's name. Tapping it does nothing.
class GroupMemberRow : public QWidget {
    Q_OBJECT
public:
    explicit GroupMemberRow(const GroupMemberRecord& member, QWidget* parent = nullptr);

    const GroupMemberRecord& member() const { return member_; }
    QColor avatarColor() const;
    ui::Label* nameLabel() const { return name_; }

    // The glyph every member's avatar shows.
    static QString mascot();

private:
    GroupMemberRecord member_;
    ui::Label* name_;
};
