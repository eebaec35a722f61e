#pragma once

#include "settings/identity_profile.h"
#include "ui/dialog.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace di {
class ProviderContainer;
}
namespace ui {
class IconButton;
class TextArea;
class TextField;
} // namespace ui
class AvatarCircle;

// Edits the name, avatar and group role prompt of one speaker of a chat: the user ("user"),
// one group member ("group:" and the member conversation's id) or the AI of the conversation
// (any other key). Saves, removes a member after confirmation, and tells every open screen.
// True when something was saved or a member was removed:
//   if (co_await showIdentityEditorDialog(this, conversationId, container, "group:" + id)) …
// Store errors reach the caller; what was written before stays.
QCoro::Task<bool> showIdentityEditorDialog(
    QWidget* context, QString conversationId, di::ProviderContainer* container, QString key);

// The dialog itself: "取消" and "保存", and "踢出群聊" for a member of an existing group. The
// avatar row shows the chosen picture (or the default), "上传头像", and while a picture is set a
// button that restores the default.
class IdentityEditorDialog : public ui::Dialog {
    Q_OBJECT
public:
    enum class Kind { user, ai, groupMember };
    enum Result { Cancelled = Rejected, Saved = Accepted, RemoveMember = 2 };

    IdentityEditorDialog(
        QWidget* context, Kind kind, const IdentityProfile& profile, const QString& prompt, bool canRemove);

    static Kind kindOf(const QString& key);
    Kind kind() const { return kind_; }

    QString name() const;
    // Empty unless the kind is a group member.
    QString prompt() const;
    const std::optional<QString>& avatarPath() const { return avatarPath_; }
    void setAvatarPath(const std::optional<QString>& path);

    ui::TextField* nameField() const { return name_; }
    ui::TextArea* promptField() const { return prompt_; }
    AvatarCircle* avatar() const { return avatar_; }
    ui::Button* uploadButton() const { return upload_; }
    ui::IconButton* resetAvatarButton() const { return reset_; }
    ui::Button* removeButton() const { return remove_; }
    ui::Button* saveButton() const { return save_; }

protected:
    QWidget* initialFocus() const override;

private:
    QCoro::Task<void> pickAvatar();

    Kind kind_;
    std::optional<QString> avatarPath_;
    AvatarCircle* avatar_;
    ui::Button* upload_;
    ui::IconButton* reset_;
    ui::TextField* name_;
    ui::TextArea* prompt_ = nullptr;
    ui::Button* remove_ = nullptr;
    ui::Button* save_;
};
