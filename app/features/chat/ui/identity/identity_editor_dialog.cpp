/*
 * Lets the user edit one speaker's identity and writes the result to the stores.
 * showIdentityEditorDialog() drives it: it loads the profile, prompt and conversation, opens the
 * dialog, waits for its result, then saves, removes the member or does nothing. The dialog only
 * collects input; nothing is stored while it is open. After a write the matching providers are
 * invalidated, so that dependants read the new state. The whole flow is a chain of waits, so the
 * view it was started from is checked again before it is used.
 */
#include "features/chat/ui/identity/identity_editor_dialog.h"

#include "base/di/provider_container.h"
#include "core/files/file_transfer.h"
#include "data/models/important_memory.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/group_chat_service.h"
#include "features/chat/ui/identity/avatar_circle.h"
#include "platform/file_dialogs.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/chat_identity_store.h"
#include "ui/app_toast.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Serves both to recognise a member key and to cut the id from it: "group:42" leaves "42".
const QString kGroupPrefix = QStringLiteral("group:");

// Asked after each wait that comes before a dialog or toast: the view may have been destroyed or
// hidden in the meantime.
bool stillShown(const QPointer<QWidget>& view)
{
    return view && view->isVisible();
}

// The note under a field: small, in the secondary colour.
ui::Label* note(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::caption, ui::ColorRole::textSecondary);
}

// The prompt under which a member speaks in groups; empty when it cannot be worked out.
QCoro::Task<QString> effectivePromptOf(di::ProviderContainer* container, QString memberId)
{
    // A failure here must not keep the editor from opening, so it becomes an empty prompt and the
    // field starts blank.
    try {
        auto reading = firstValue(container->get(effectiveGroupRolePromptProvider, memberId));
        QString prompt = co_await std::move(reading);
        co_return prompt;
    } catch (...) {
        co_return QString();
    }
}

} // namespace

IdentityEditorDialog::IdentityEditorDialog(
    QWidget* context, Kind kind, const IdentityProfile& profile, const QString& prompt, bool canRemove)
    : ui::Dialog(context,
        kind == Kind::user ? QStringLiteral("设置我的昵称与头像") : QStringLiteral("设置 AI 昵称与头像"))
    , kind_(kind)
    , avatar_(
          new AvatarCircle(kind == Kind::user ? AvatarCircle::Fallback::user : AvatarCircle::Fallback::ai))
    , upload_(new ui::Button(QStringLiteral("上传头像"), ui::Button::Kind::tonal))
    , reset_(new ui::IconButton(ui::Icon::undo, QStringLiteral("恢复默认头像")))
    , name_(new ui::TextField(QStringLiteral("名称")))
{
    setObjectName(QStringLiteral("IdentityEditorDialog"));
    setPanelWidth(kind == Kind::groupMember ? 480 : 420);

    auto* avatarRow = new QHBoxLayout;
    avatarRow->setSpacing(16);
    avatarRow->addWidget(avatar_);
    avatarRow->addWidget(upload_);
    avatarRow->addWidget(reset_);
    avatarRow->addStretch(1);
    body()->addLayout(avatarRow);
    connect(upload_, &QAbstractButton::clicked, this, [this] { pickAvatar(); });
    connect(reset_, &QAbstractButton::clicked, this, [this] { setAvatarPath(std::nullopt); });

    name_->setText(profile.name);
    name_->setPlaceholder(QStringLiteral("留空则用默认名"));
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(4);
    nameColumn->addWidget(name_);
    if (kind != Kind::user)
        nameColumn->addWidget(note(QStringLiteral("该名称仅影响会话UI")));
    body()->addLayout(nameColumn);

    // Only a group member gets the prompt field. For the other kinds prompt_ stays null, which
    // prompt() and the connection further down test for.
    if (kind == Kind::groupMember) {
        prompt_ = new ui::TextArea(QStringLiteral("群聊角色提示词（可选）"));
        prompt_->setLineRange(3, 6);
        prompt_->setPlaceholder(
            QStringLiteral("留空 = 自动用同编号会话提示词经 AI 智能合并；填写后以这里为准"));
        prompt_->setText(prompt);
        auto* promptColumn = new QVBoxLayout;
        promptColumn->setSpacing(4);
        promptColumn->addWidget(prompt_);
        body()->addLayout(promptColumn);
        promptColumn->addWidget(note(QStringLiteral("这个 AI "
                                                    "在群聊中的人设。留空时系统会把同记忆库编号会话的角色提示"
                                                    "词交给大模型智能合并成一个群聊版提示词。")));
        // Without canRemove, remove_ stays null, so removeButton() can return null even for a
        // group member.
        if (canRemove) {
            remove_ = addLeadingAction(QStringLiteral("踢出群聊"), ui::Button::Kind::text, RemoveMember);
            remove_->setTintRole(ui::ColorRole::danger);
        }
    }
    addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, Cancelled);
    save_ = addAction(QStringLiteral("保存"), ui::Button::Kind::filled, Saved, true);
    // Submitting a field clicks the save button instead of closing the dialog directly, so both
    // ways end with the same result code.
    connect(name_, &ui::TextField::submitted, save_, &QAbstractButton::click);
    if (prompt_)
        connect(prompt_, &ui::TextArea::submitted, save_, &QAbstractButton::click);
    // Sets the first state of both the circle and the reset button. It comes after the row is laid
    // out because Qt opens a widget made visible without a parent as a window of its own.
    setAvatarPath(profile.avatarPath);
}

// The match is exact and case-sensitive: "user" is the user, "group:42" a member, while "user2" or
// "Group:42" falls through to the AI.
IdentityEditorDialog::Kind IdentityEditorDialog::kindOf(const QString& key)
{
    if (key == QLatin1String("user"))
        return Kind::user;
    if (key.startsWith(kGroupPrefix))
        return Kind::groupMember;
    return Kind::ai;
}

// Trimmed, so a name of spaces only counts as empty, which the placeholder offers as the way back
// to the default name.
QString IdentityEditorDialog::name() const
{
    return name_->text().trimmed();
}

QString IdentityEditorDialog::prompt() const
{
    return prompt_ ? prompt_->text().trimmed() : QString();
}

// The one place that changes the avatar, so avatarPath_, the circle and the reset button stay in
// step. An empty path means the default, just like no path.
void IdentityEditorDialog::setAvatarPath(const std::optional<QString>& path)
{
    avatarPath_ = path && !path->isEmpty() ? path : std::nullopt;
    avatar_->setPath(avatarPath_);
    reset_->setVisible(avatarPath_.has_value());
}

QWidget* IdentityEditorDialog::initialFocus() const
{
    return name_->lineEdit();
}

// Changes only the dialog's own state; the new path reaches the store when the user saves. The
// dialog can be closed while the file chooser is open, so self is tested after each wait before it
// is used.
QCoro::Task<void> IdentityEditorDialog::pickAvatar()
{
    QPointer<IdentityEditorDialog> self(this);
    QStringList chosen;
    try {
        auto picking
            = FileDialogs::instance().openFiles(FileDialogs::OpenRequest { QStringLiteral("选择头像"),
                { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                    QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp") },
                false });
        chosen = co_await std::move(picking);
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("无法打开图片选择：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(4), true);
        co_return;
    }
    // An empty list means that no file was chosen, and the current avatar stays.
    if (!self || chosen.isEmpty())
        co_return;
    // The picture stays where it is: the identity keeps its path, and this device remembers that
    // the user chose it, since a stored avatar path is shown only when it was picked here.
    std::optional<QString> kept;
    try {
        auto retaining = retainPickedFile(chosen.first());
        kept = co_await std::move(retaining);
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("无法打开图片选择：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(4), true);
        co_return;
    }
    // Without a kept path the avatar stays as it was, and no message is shown.
    if (self && kept)
        self->setAvatarPath(*kept);
}

// The strings are taken by value because the coroutine still reads them after its first wait, when
// a caller's temporaries would be gone. The container is used up to the last step, so it has to
// outlive the task.
QCoro::Task<bool> showIdentityEditorDialog(
    QWidget* context, QString conversationId, di::ProviderContainer* container, QString key)
{
    QPointer<QWidget> view(context);
    const IdentityEditorDialog::Kind kind = IdentityEditorDialog::kindOf(key);
    // For the other kinds the id stays empty and is not used.
    const QString memberId
        = kind == IdentityEditorDialog::Kind::groupMember ? key.mid(kGroupPrefix.size()) : QString();

    auto openingIdentities = container->readAsync(chatIdentityStoreProvider);
    std::shared_ptr<ChatIdentityStore> identities = co_await std::move(openingIdentities);
    IdentityProfile stored;
    switch (kind) {
    case IdentityEditorDialog::Kind::user:
        stored = identities->getUser();
        break;
    case IdentityEditorDialog::Kind::groupMember:
        stored = identities->getGroupMember(memberId);
        break;
    case IdentityEditorDialog::Kind::ai:
        stored = identities->getAi(conversationId);
        break;
    }
    QString prompt = stored.groupRolePrompt;
    // A member without a prompt of its own is shown the one currently in effect, so the field
    // opens with the text the member speaks under.
    if (kind == IdentityEditorDialog::Kind::groupMember && prompt.isEmpty()) {
        auto looking = effectivePromptOf(container, memberId);
        prompt = co_await std::move(looking);
    }
    // The conversation is read for two things: whether the member can be removed at all, and the
    // group title for the memory written on save.
    auto openingConversations = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversations = co_await std::move(openingConversations);
    auto readingConversation = conversations->get(conversationId);
    const std::optional<Conversation> conversation = co_await std::move(readingConversation);
    if (!stillShown(view))
        co_return false;

    auto* dialog = new IdentityEditorDialog(view, kind, stored, prompt,
        kind == IdentityEditorDialog::Kind::groupMember && conversation.has_value());
    struct Answer {
        QString name;
        QString prompt;
        std::optional<QString> avatarPath;
    };
    // Filled when the dialog finishes, so the code after the wait does not touch the dialog,
    // whether or not it still exists. It is shared because the handler belongs to the dialog and
    // may live longer than this coroutine.
    auto answer = std::make_shared<Answer>();
    // Connected before open(), so that no finish can be missed.
    QObject::connect(dialog, &ui::ModalLayer::finished, dialog, [dialog, answer](int) {
        *answer = Answer { dialog->name(), dialog->prompt(), dialog->avatarPath() };
    });
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int result = co_await std::move(waiting);

    if (result == IdentityEditorDialog::Saved) {
        // The dialog returns an empty prompt for kinds without that field. Taking it would erase
        // the stored one, so the stored prompt is carried over for the user and the AI.
        IdentityProfile profile { answer->name, answer->avatarPath,
            kind == IdentityEditorDialog::Kind::groupMember ? answer->prompt : stored.groupRolePrompt };
        if (kind == IdentityEditorDialog::Kind::user) {
            auto saving = identities->saveUser(profile);
            co_await std::move(saving);
        } else if (kind == IdentityEditorDialog::Kind::ai) {
            auto saving = identities->saveAi(conversationId, profile);
            co_await std::move(saving);
        } else {
            auto saving = identities->saveGroupMember(memberId, profile);
            co_await std::move(saving);
            // The effective prompt depends on the one just saved. Invalidating it before the save
            // had finished could bring the old text back.
            container->invalidate(effectiveGroupRolePromptProvider, memberId);
            // An empty name stands for the default, so there is no nickname to remember.
            if (!answer->name.isEmpty()) {
                // The member remembers what the group calls it.
                auto readingDevice = container->readAsync(localIdentityProvider);
                const LocalIdentity device = co_await std::move(readingDevice);
                const QString groupTitle = conversation ? conversation->title() : QString();
                // Stored under the member's id, so it belongs to that member and not to the group.
                // The name Max in the group Chess gives 你在群聊「Chess」中的昵称为Max. It is written on
                // every save with a name, also an unchanged one, through insertOrMerge().
                const ImportantMemory point = ImportantMemory::create(memberId, device.deviceId,
                    QStringLiteral("你在群聊「") + groupTitle + QStringLiteral("」中的昵称为") + answer->name,
                    { QStringLiteral("群聊昵称") }, 0.8);
                auto openingMemories = container->readAsync(memoryStoreProvider);
                std::shared_ptr<ImportantMemoryStore> memories = co_await std::move(openingMemories);
                auto merging = memories->insertOrMerge(point);
                co_await std::move(merging);
            }
        }
        // Every open chat re-reads the identities and redraws its bubbles.
        container->invalidate(chatIdentityStoreProvider);
        co_return true;
    }

    // A conversation that was missing when the dialog opened has no member list to change, so this
    // ends in the final false.
    if (result == IdentityEditorDialog::RemoveMember && conversation) {
        if (!stillShown(view))
            co_return false;
        // The question shows the name as it stood in the field, even if that edit was never saved.
        auto asking = ui::ConfirmDialog::ask(view,
            { .title = QStringLiteral("踢出群聊"),
                .message = QStringLiteral("确定把「") + answer->name
                    + QStringLiteral("」踢出群聊吗？历史消息会保留。"),
                .confirmText = QStringLiteral("确认踢出"),
                .destructive = true });
        const bool confirmed = co_await std::move(asking);
        if (!confirmed)
            co_return false;
        // From the group as it is stored when the change is written: the dialog may have stood
        // open while it changed, and a sync may write it meanwhile.
        auto writing = conversations->edit(conversationId, [memberId](const Conversation& group) {
            // Only the member list is put into the change. removeAll() also copes with an id that
            // is listed twice or no longer there: a, b, c without b gives a, c.
            QStringList members = group.memberIds();
            members.removeAll(memberId);
            return Conversation::Changes { .memberIds = members };
        });
        co_await std::move(writing);
        // The identity goes only after the group has been written. If that write throws, the
        // member is still in the group and keeps its name and avatar.
        auto removing = identities->removeGroupMember(memberId);
        co_await std::move(removing);
        container->invalidate(chatIdentityStoreProvider);
        // The removal stands whether or not the view is still there; only the toast needs it.
        if (stillShown(view))
            showAppToast(view, QStringLiteral("已将成员踢出群聊"));
        co_return true;
    }
    // Reached when the dialog was cancelled, or when removal was chosen without a stored
    // conversation; nothing has been written.
    co_return false;
}
