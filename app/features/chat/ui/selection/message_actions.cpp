/*
 * Keeps the message selection and carries out the actions on messages: copying, pinning, deleting
 * and recalling. Selection changes are synchronous and end in selectionChanged(). Deleting and
 * recalling are coroutines that ask in a dialog first, then go through the port and report with a
 * toast; pinning writes to the message store directly. The object or its screen may disappear
 * during a wait, so the coroutines keep local copies of what they need and check `self` before
 * they touch members again.
 */
#include "features/chat/ui/selection/message_actions.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/local_identity.h"
#include "data/store/message_store.h"
#include "features/chat/ui/bubble/bubble_content.h"
#include "features/chat/ui/screen/chat_screen_port.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/card.h"
#include "ui/check_box.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog.h"
#include "ui/label.h"
#include "ui/modal_layer.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Gives -1 for a message outside the window, which callers must handle before using the result as
// an index.
int indexIn(const QList<ChatMessage>& window, const QString& id)
{
    for (int i = 0; i < window.size(); ++i)
        if (window[i].id() == id)
            return i;
    return -1;
}

ui::Label* previewLabel(const ChatMessage& message, ui::TextStyle style)
{
    auto* label = new ui::Label(messagePlainText(message), style, ui::ColorRole::textSecondary);
    label->setMaxLines(3);
    return label;
}

} // namespace

// The screen becomes the QObject parent and so destroys this object along with itself.
// hooks.window is called without a check and must be set; hooks.recalled may be empty.
MessageActions::MessageActions(
    QWidget* screen, di::ProviderContainer* container, std::shared_ptr<ChatScreenPort> port, Hooks hooks)
    : QObject(screen)
    , screen_(screen)
    , container_(container)
    , port_(std::move(port))
    , hooks_(std::move(hooks))
{
}

// selection_ keeps the order in which messages were picked and selected_ answers lookups quickly.
// Both must hold the same ids, so an id already present is ignored here to avoid a duplicate in
// the list.
void MessageActions::add(const QString& id)
{
    if (selected_.contains(id))
        return;
    selected_.insert(id);
    selection_ << id;
}

void MessageActions::toggleSelection(const ChatMessage& message)
{
    const QString id = message.id();
    if (selected_.remove(id))
        selection_.removeOne(id);
    else
        add(id);
    Q_EMIT selectionChanged();
}

// Extends the selection between `message` and the first selected message in window order, not the
// one tapped last. With messages 2 and 4 selected, a tap on 5 adds 2 to 5, and a tap on 0 adds 0
// to 2. Messages are only added, so earlier picks outside the range remain.
void MessageActions::selectRangeTo(const ChatMessage& message)
{
    if (selection_.isEmpty()) {
        add(message.id());
        Q_EMIT selectionChanged();
        return;
    }
    const QList<ChatMessage> window = hooks_.window();
    int a = -1;
    for (int i = 0; i < window.size(); ++i) {
        if (selected_.contains(window[i].id())) {
            a = i;
            break;
        }
    }
    const int b = indexIn(window, message.id());
    // Without both ends in the window there is no range to walk, so just the tapped message is
    // added.
    if (a < 0 || b < 0) {
        add(message.id());
    } else {
        // The target may lie above or below the anchor, so the loop runs from the smaller index to
        // the larger one, both included.
        for (int i = std::min(a, b); i <= std::max(a, b); ++i)
            add(window[i].id());
    }
    Q_EMIT selectionChanged();
}

void MessageActions::selectAll()
{
    // Adds to the selection without resetting it, so ids selected earlier keep their place in
    // selection_.
    for (const ChatMessage& m : hooks_.window())
        add(m.id());
    Q_EMIT selectionChanged();
}

void MessageActions::clearSelection()
{
    selection_.clear();
    selected_.clear();
    Q_EMIT selectionChanged();
}

void MessageActions::copySelected()
{
    QStringList texts;
    // Walking the window instead of selection_ puts the texts in conversation order, whatever
    // order they were tapped in.
    for (const ChatMessage& m : hooks_.window()) {
        if (!selected_.contains(m.id()))
            continue;
        const QString text = messagePlainText(m);
        if (!text.isEmpty())
            texts << text;
    }
    const QString joined = texts.join(QStringLiteral("\n\n"));
    // Leaves the clipboard's present content alone when none of the selected messages has text.
    if (joined.isEmpty())
        return;
    QApplication::clipboard()->setText(joined);
    if (screen_)
        showAppToast(screen_, QStringLiteral("已复制 %1 条消息").arg(selection_.size()), 1s);
}

QCoro::Task<void> MessageActions::confirmDeleteSelected()
{
    // Becomes null when this object is destroyed, which can happen while the coroutine is
    // suspended; after each wait it has to be tested before members are used.
    QPointer<MessageActions> self(this);
    const int n = int(selection_.size());
    if (n == 0 || !screen_)
        co_return;
    auto asking = ui::ConfirmDialog::ask(screen_,
        { .title = QStringLiteral("删除 %1 条消息？").arg(n),
            .message = QStringLiteral("只删除选中的消息，不可撤销（会同步到已配对设备）。"),
            .confirmText = QStringLiteral("删除"),
            .destructive = true });
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return;
    // These copies outlive the wait: the port stays alive even if this object goes, and the ids
    // stay fixed if the selection changes while the deletion runs.
    std::shared_ptr<ChatScreenPort> port = port_;
    const QStringList ids = selection_;
    int deleted = 0;
    try {
        auto deleting = port->deleteMessages(ids);
        deleted = co_await std::move(deleting);
    } catch (...) {
        // The selection stays for another try.
        const QString error = errorText(std::current_exception());
        if (self && self->screen_)
            showAppToast(self->screen_, QStringLiteral("删除失败：") + error, 5s, true);
        co_return;
    }
    if (!self || !self->screen_)
        co_return;
    // Shows the number the port reports, which can differ from the number asked about in the
    // dialog.
    showAppToast(self->screen_, QStringLiteral("已删除 %1 条消息").arg(deleted));
    self->clearSelection();
}

void MessageActions::copyMessage(const ChatMessage& message)
{
    const QString text = messagePlainText(message);
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    if (screen_)
        showAppToast(screen_, QStringLiteral("复制成功"), 1s);
}

// The message is taken by value so that it lives in the coroutine's frame; a reference could
// dangle after the first wait.
QCoro::Task<void> MessageActions::togglePin(ChatMessage message)
{
    QPointer<MessageActions> self(this);
    // Copied because reading the member between the waits would need this object to be alive,
    // whereas the write goes on without it.
    di::ProviderContainer* container = container_;
    // Fixed once from the message as it was passed in, so that the stored state and the wording of
    // the toast agree.
    const bool pinned = !message.pinned();
    try {
        auto opening = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(opening);
        auto identifying = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identifying);
        auto writing = store->insertOrMerge(message.touch(identity.deviceId, std::nullopt, pinned));
        co_await std::move(writing);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        // With the screen gone there is nowhere to show the error, so it is dropped.
        if (self && self->screen_)
            showAppToast(self->screen_, QStringLiteral("设置锚点失败：") + error, 5s, true);
        co_return;
    }
    if (self && self->screen_)
        showAppToast(self->screen_,
            pinned ? QStringLiteral("已成功标记消息为重要锚点") : QStringLiteral("已取消标记消息为重要锚点"),
            2s);
}

QCoro::Task<void> MessageActions::confirmDeleteSingle(ChatMessage message)
{
    QPointer<MessageActions> self(this);
    if (!screen_)
        co_return;
    auto* dialog = new ui::Dialog(screen_, QStringLiteral("删除这条消息？"));
    dialog->setObjectName(QStringLiteral("DeleteMessageDialog"));
    dialog->setTitleIcon(ui::Icon::deleteItem, ui::ColorRole::danger);
    dialog->setPanelWidth(400);
    dialog->addText(QStringLiteral("只会删除这一条，后面的消息都保留，原文也不会放回输入框。"));
    dialog->body()->addWidget(previewLabel(message, ui::TextStyle::bodySmall));
    dialog->body()->addWidget(new ui::Label(QStringLiteral("删除会同步到已配对的另一台设备。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    dialog->addAction(QStringLiteral("删除"), ui::Button::Kind::danger, ui::ModalLayer::Accepted);
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    // Anything but an explicit acceptance counts as no.
    if (answer != ui::ModalLayer::Accepted || !self || !self->screen_)
        co_return;
    std::shared_ptr<ChatScreenPort> port = port_;
    bool deleted = false;
    try {
        auto deleting = port->deleteSingleMessage(message.id());
        deleted = co_await std::move(deleting);
    } catch (...) {
        // An exception and a plain false from the port lead to the same failure toast below.
        deleted = false;
    }
    if (!self || !self->screen_)
        co_return;
    if (deleted)
        showAppToast(self->screen_, QStringLiteral("已删除这一条"));
    else
        showAppToast(self->screen_, QStringLiteral("删除失败：消息可能已不存在"), 5s, true);
}

// The row has no parent yet; the layout it is added to gives it one, and with it an owner.
QWidget* MessageActions::recallBullet(const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* bullet = new ui::Label(QStringLiteral("• "), ui::TextStyle::body, ui::ColorRole::danger);
    bullet->setWordWrap(false);
    // Keeps the bullet beside the first line when a long text wraps.
    layout->addWidget(bullet, 0, Qt::AlignTop);
    layout->addWidget(new ui::Label(text, ui::TextStyle::body, ui::ColorRole::danger), 1);
    return row;
}

QCoro::Task<void> MessageActions::confirmRecall(ChatMessage message)
{
    QPointer<MessageActions> self(this);
    if (!screen_)
        co_return;
    const QList<ChatMessage> window = hooks_.window();
    const int at = indexIn(window, message.id());
    // Counts from the message to the end of the window, itself included: index 7 in a window of 10
    // gives 3. A message outside the window counts as 1.
    const int n = at < 0 ? 1 : int(window.size()) - at;

    auto* dialog = new ui::Dialog(screen_, QStringLiteral("撤回并删除消息"));
    dialog->setObjectName(QStringLiteral("RecallMessageDialog"));
    dialog->setTitleIcon(ui::Icon::warning, ui::ColorRole::danger);
    dialog->setPanelWidth(420);
    dialog->addText(QStringLiteral("你要撤回的是这条消息："));
    auto* box = new ui::Card;
    box->setTone(ui::Card::Tone::sunken);
    box->setPadding(12);
    box->column()->addWidget(previewLabel(message, ui::TextStyle::body));
    dialog->body()->addWidget(box);
    dialog->body()->addWidget(
        new ui::Label(QStringLiteral("确认后立即发生，且无法撤销："), ui::TextStyle::titleSmall));
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(4);
    bullets->addWidget(
        recallBullet(QStringLiteral("删除这条消息以及它之后的 %1 条消息（包括 AI 的回复）").arg(n)));
    bullets->addWidget(recallBullet(QStringLiteral("删除会同步到已配对设备，对端也会一起消失")));
    bullets->addWidget(recallBullet(QStringLiteral("这条消息的原文会放回输入框，方便修改后重新发送")));
    dialog->body()->addLayout(bullets);
    auto* understood = new ui::CheckBox(QStringLiteral("我明白，删除后无法恢复"));
    understood->setObjectName(QStringLiteral("RecallAcknowledgement"));
    dialog->body()->addWidget(understood);
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    ui::Button* confirm = dialog->addAction(
        QStringLiteral("确认撤回并删除 %1 条").arg(n), ui::Button::Kind::danger, ui::ModalLayer::Accepted);
    // The confirm button follows the check box in both directions, so clearing the tick disables
    // it again.
    confirm->setEnabled(false);
    QObject::connect(understood, &QAbstractButton::toggled, confirm, &QWidget::setEnabled);
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    if (answer != ui::ModalLayer::Accepted || !self || !self->screen_)
        co_return;

    std::shared_ptr<ChatScreenPort> port = port_;
    std::optional<RecallResult> result;
    try {
        auto recalling = port->recall(message.id());
        result = co_await std::move(recalling);
    } catch (...) {
        // A thrown error is treated like an empty result, so both end in the failure toast.
        result.reset();
    }
    if (!self || !self->screen_)
        co_return;
    if (!result) {
        showAppToast(self->screen_, QStringLiteral("撤回失败：消息可能已被删除"), 5s, true);
        co_return;
    }
    // Runs before the toast, which tells the user that the text is already back in the input
    // field.
    if (self->hooks_.recalled)
        self->hooks_.recalled(result->content);
    // The number comes from the recall itself; the n in the dialog was worked out from the loaded
    // window alone.
    showAppToast(self->screen_, QStringLiteral("已撤回 %1 条消息，原文已放回输入框").arg(result->removed));
}
