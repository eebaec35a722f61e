/*
 * Builds a page of three columns (navigation rail, middle pane, chat pane) and keeps them in step
 * with the stored conversations. Conversation data flows from a live value through
 * watchConversations and refreshConversations into the list; pinning, renaming and deleting write
 * to the store and then invalidate the provider, which leads back to a fresh read. railIndex_ and
 * searchQuery_ decide what refreshMiddle shows, and select moves the selection and rebuilds the
 * chat pane. Panels, dialogs and the chat view come from ShellHooks, with placeholders, toasts or
 * built-in steps where a hook is unset. Store work runs in coroutines that must recheck their
 * guarded pointers after waiting.
 */
#include "ui/windows_shell.h"

#include "app_runtime.h"
#include "core/di/provider_container.h"
#include "core/live_value.h"
#include "core/platform_compliance_config.h"
#include "data/models/new_ids.h"
#include "features/chat/shared_chat_providers.h"
#include "features/chat/store_providers.h"
#include "state/sync_mode.h"
#include "ui/app_toast.h"
#include "ui/color_role.h"
#include "ui/conversation_list/conversation_dialogs.h"
#include "ui/conversation_list/conversation_list_content.h"
#include "ui/conversation_list/conversation_list_view.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/shell_hooks.h"
#include "ui/spinner.h"
#include "ui/text_field.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <exception>

namespace {

// These are positions in the destination list built by refreshSyncMode and indexes into the titles
// array in refreshMiddle, so all three places have to keep the same order.
constexpr int kRailConversations = 0;
constexpr int kRailSync = 1;
constexpr int kRailSettings = 2;

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the type inside an exception_ptr. The pointer must not be
    // null; an exception that does not derive from std::exception gets the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// A pane filled with the page background (the chat pane) or the surface (the side panes).
class Pane : public QWidget {
public:
    Pane(ui::ColorRole role, QWidget* parent = nullptr)
        : QWidget(parent)
        , role_(role)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The role is turned into a colour at each paint instead of being stored as a colour, so a
        // repaint uses what the role currently stands for.
        painter.fillRect(rect(), ui::color(role_));
    }

private:
    ui::ColorRole role_;
};

} // namespace

// A container passed in takes precedence over the application's. The shell also works with none:
// nothing is watched then, isCloudMode answers false and the list page stays on its spinner.
WindowsShell::WindowsShell(QWidget* parent, di::ProviderContainer* container)
    : QWidget(parent)
    , container_(container ? container : AppRuntime::container())
    , rail_(new NavigationRail)
{
    setObjectName(QStringLiteral("WindowsShell"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The footer needs a shared column with the rail, so a surface pane wraps both; without the
    // hook the rail goes straight into the row.
    if (const auto& footer = ShellHooks::current().railFooter) {
        auto* railColumn = new Pane(ui::ColorRole::surface);
        auto* column = new QVBoxLayout(railColumn);
        column->setContentsMargins(0, 0, 0, 12);
        column->setSpacing(0);
        column->addWidget(rail_, 1);
        column->addWidget(footer(railColumn), 0, Qt::AlignHCenter);
        row->addWidget(railColumn);
    } else {
        row->addWidget(rail_);
    }
    row->addWidget(new ui::Divider(Qt::Vertical));
    auto* middle = new Pane(ui::ColorRole::surface);
    middle->setObjectName(QStringLiteral("MiddlePane"));
    middle->setFixedWidth(middleWidth);
    buildMiddlePane(middle);
    row->addWidget(middle);
    row->addWidget(new ui::Divider(Qt::Vertical));
    chatHost_ = new Pane(ui::ColorRole::background);
    chatHost_->setObjectName(QStringLiteral("ChatHost"));
    auto* chatLayout = new QVBoxLayout(chatHost_);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(chatHost_, 1);

    connect(rail_, &NavigationRail::destinationSelected, this, &WindowsShell::setRailIndex);

    if (container_) {
        container_->onInvalidated(conversationsProvider, this, [this](const QString&) {
            // Re-read once the invalidation has finished: it may still be walking its graph.
            QTimer::singleShot(0, this, &WindowsShell::watchConversations);
        });
        container_->onInvalidated(syncModeProvider, this, [this](const QString&) { refreshSyncMode(); });
    }
    // The order matters from here on. The panes have to exist, because the refreshes write to
    // their labels, buttons and stacks. watchConversations comes last: if the list is already
    // loaded it runs straight through to runStartupSelection, which may select a conversation and
    // replace the placeholder that rebuildChatPane has just made.
    refreshSyncMode();
    rebuildChatPane();
    refreshMiddle();
    watchConversations();
}

WindowsShell::~WindowsShell() = default;

void WindowsShell::buildMiddlePane(QWidget* pane)
{
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 10, 8);
    header->setSpacing(2);
    title_ = new ui::Label(QStringLiteral("会话"), ui::TextStyle::titleLarge);
    title_->setElided(true);
    header->addWidget(title_, 1);
    syncButton_ = new ui::IconButton(ui::Icon::link, QStringLiteral("配对"));
    importButton_ = new ui::IconButton(ui::Icon::importData, QStringLiteral("导入对话"));
    newButton_ = new ui::IconButton(ui::Icon::add, QStringLiteral("新建会话"));
    newButton_->setRole(ui::ColorRole::primary);
    header->addWidget(syncButton_);
    header->addWidget(importButton_);
    header->addWidget(newButton_);
    column->addLayout(header);
    // The mode is read at the moment of the click, so one connection serves both meanings of the
    // button: sync now in cloud mode, open the sync page otherwise.
    connect(syncButton_, &QAbstractButton::clicked, this, [this] {
        if (isCloudMode())
            oneTapSync();
        else
            setRailIndex(kRailSync);
    });
    connect(importButton_, &QAbstractButton::clicked, this, &WindowsShell::showImport);
    connect(newButton_, &QAbstractButton::clicked, this, [this] { createConversation(); });

    searchRow_ = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchRow_);
    searchLayout->setContentsMargins(12, 0, 12, 8);
    search_ = new ui::TextField;
    search_->setLeadingIcon(ui::Icon::search);
    search_->setPlaceholder(QStringLiteral("搜索会话…"));
    search_->lineEdit()->setClearButtonEnabled(true);
    // Lets eventFilter see Escape and Down before the line edit handles them.
    search_->lineEdit()->installEventFilter(this);
    searchLayout->addWidget(search_);
    column->addWidget(searchRow_);
    connect(search_, &ui::TextField::textChanged, this, &WindowsShell::setSearchText);

    auto* body = new QWidget;
    middle_ = new QStackedLayout(body);
    column->addWidget(body, 1);

    listPage_ = new QWidget;
    listStates_ = new QStackedLayout(listPage_);
    ConversationListContent::Callbacks callbacks;
    // The returned task is dropped here and in the action and export callbacks. A QCoro task
    // starts at once and runs on without an owner, so these coroutines have to catch their own
    // errors. The batch delete passes its task back to the list instead.
    callbacks.onSelect = [this](const ConversationItem& item) { switchConversation(item.id); };
    callbacks.onAction = [this](const ConversationItem& item, const QString& key) { runAction(item, key); };
    callbacks.onBatchDelete = [this](QStringList ids) { return batchDeleteConversations(std::move(ids)); };
    callbacks.onBatchExport = [this](const QStringList& ids) { batchExportConversations(ids); };
    callbacks.onMultiSelectChanged = [this](bool multi) {
        multiSelect_ = multi;
        // Above the batch bar while it shows.
        jump_->setBottomPadding(multi ? 58 : 16);
    };
    list_ = new ConversationListContent(std::move(callbacks));
    listStates_->addWidget(list_);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    spinner_ = new ui::Spinner(28);
    loadingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    listStates_->addWidget(loading);
    error_ = new ui::Label({}, ui::TextStyle::body, ui::ColorRole::danger);
    error_->setAlignment(Qt::AlignCenter);
    error_->setContentsMargins(16, 0, 16, 0);
    listStates_->addWidget(error_);
    // Index 1 is the spinner page, because it was added after the list. refreshConversations uses
    // the same number, so the order of the addWidget calls is part of the contract.
    listStates_->setCurrentIndex(1);
    middle_->addWidget(listPage_);
    jump_
        = new ui::ScrollToBottomButton(list_->scrollBar(), ui::ScrollJumpDirection::both, 120, 16, listPage_);
    // The jump button is a child of the list page but sits in no layout; the filter gives it its
    // geometry.
    listPage_->installEventFilter(this);

    // The three pages from here start as empty containers. refreshMiddle fills each when it is
    // first needed and relies on the layout being there already.
    searchPage_ = new QWidget;
    new QVBoxLayout(searchPage_);
    searchPage_->layout()->setContentsMargins(0, 0, 0, 0);
    middle_->addWidget(searchPage_);
    panelPage_ = new QWidget;
    new QVBoxLayout(panelPage_);
    panelPage_->layout()->setContentsMargins(0, 0, 0, 0);
    middle_->addWidget(panelPage_);
    settingsPage_ = new QWidget;
    new QVBoxLayout(settingsPage_);
    settingsPage_->layout()->setContentsMargins(0, 0, 0, 0);
    middle_->addWidget(settingsPage_);
}

bool WindowsShell::eventFilter(QObject* watched, QEvent* event)
{
    // rect() already has the new size when the resize event arrives. The button is raised so that
    // it stays above the stacked list, spinner and error pages.
    if (watched == listPage_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        jump_->setGeometry(listPage_->rect());
        jump_->raise();
    }
    if (watched == search_->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape is consumed only while there is text to clear. On an empty field it passes on, so
        // the line edit or a parent can still use it. Clearing reaches setSearchText through
        // textChanged and brings the list back.
        if (key->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
            search_->setText({});
            return true;
        }
        // Down moves into the list only while the list page is showing; over search results the
        // key stays with the line edit.
        if (key->key() == Qt::Key_Down && middle_->currentWidget() == listPage_) {
            list_->view()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WindowsShell::keyPressEvent(QKeyEvent* event)
{
    // Keys that no child took: page shortcuts that give way to any overlay holding the focus.
    if (event->matches(QKeySequence::Find)) {
        // The search row is hidden on the other rail pages, so the page switch has to come before
        // the focus. On the conversations page the call returns without doing anything.
        setRailIndex(kRailConversations);
        search_->lineEdit()->setFocus(Qt::ShortcutFocusReason);
        search_->lineEdit()->selectAll();
        return;
    }
    if (event->matches(QKeySequence::New)) {
        createConversation();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Both conditions must hold: if the compliance configuration does not allow cloud sync, the shell
// shows pairing whatever mode is set. The answer is read afresh on each call and not cached, so
// callers can ask right after a mode change.
bool WindowsShell::isCloudMode() const
{
    if (!container_)
        return false;
    return container_->read(platformComplianceProvider).cloudSyncAllowed
        && container_->read(syncModeProvider) == SyncMode::cos;
}

// Finds the widget that is really on show. The list page is itself a stack, so its current state
// page is returned; the other pages hold their content as the first layout item. A page that has
// not been filled yet is returned itself.
QWidget* WindowsShell::middleBody() const
{
    QWidget* page = middle_->currentWidget();
    if (page == listPage_)
        return listStates_->currentWidget();
    if (page && page->layout() && page->layout()->count() > 0)
        return page->layout()->itemAt(0)->widget();
    return page;
}

QString WindowsShell::middleMessage() const
{
    // Only a body that is itself a label has a message, such as a placeholder or the load error; a
    // list or the spinner page gives an empty string.
    if (auto* label = qobject_cast<QLabel*>(middleBody()))
        return label->text();
    return {};
}

QWidget* WindowsShell::makePlaceholder(const QString& text, QWidget* parent) const
{
    auto* label = new ui::Label(text, ui::TextStyle::body, ui::ColorRole::textSecondary, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(24, 0, 24, 0);
    return label;
}

// Takes the feature's name and completes the sentence: "一键同步" becomes "一键同步功能暂未开放，敬请期待".
void WindowsShell::standIn(const QString& function)
{
    showAppToast(this, function + QStringLiteral("功能暂未开放，敬请期待"));
}

// ---- conversations ----------------------------------------------------------------------

void WindowsShell::watchConversations()
{
    if (!container_)
        return;
    // This method runs again after each invalidation. Without dropping the old connection, a live
    // value that is returned twice would call refreshConversations twice per change. On the first
    // call there is nothing to disconnect.
    disconnect(liveConnection_);
    try {
        live_ = container_->read(conversationsProvider);
    } catch (...) {
        // With live_ empty, a later refreshConversations returns at its first test and leaves the
        // error on screen.
        live_.reset();
        error_->setText(QStringLiteral("加载失败: ") + errorText(std::current_exception()));
        listStates_->setCurrentWidget(error_);
        return;
    }
    liveConnection_
        = connect(live_.get(), &LiveValueBase::changed, this, &WindowsShell::refreshConversations);
    // The signal reports only changes made after connecting, so the state the value already has is
    // shown by this direct call.
    refreshConversations();
}

void WindowsShell::refreshConversations()
{
    if (!live_)
        return;
    // An error is tested before the value, so it replaces even rows that were loaded earlier.
    if (live_->hasError()) {
        error_->setText(QStringLiteral("加载失败: ") + live_->errorText());
        listStates_->setCurrentWidget(error_);
        return;
    }
    if (!live_->hasValue()) {
        // A re-read after a change keeps the rows on screen until the new list arrives.
        if (!loaded_)
            listStates_->setCurrentIndex(1);
        return;
    }
    // Stays true from the first list onwards. It keeps the spinner away during later reads and
    // also opens the way for runStartupSelection.
    loaded_ = true;
    conversations_ = live_->value();
    QList<ConversationItem> rows;
    rows.reserve(conversations_.size());
    for (const Conversation& c : conversations_)
        rows.append(ConversationItem::from(c));
    list_->setItems(rows);
    listStates_->setCurrentWidget(list_);
    runStartupSelection();
}

// Picks what to open when the first list arrives: the first conversation with pending attachments,
// else the first whose title starts with 新对话, else a new blank one. With rows A, 新对话 and B and an
// attachment waiting in B, B is opened; without the attachment it is 新对话.
void WindowsShell::runStartupSelection()
{
    if (!selectedId_.isEmpty() || firstSelectionDone_ || !loaded_ || !container_)
        return;
    // Set before the search because creating a blank conversation takes time: a refresh arriving
    // meanwhile would otherwise find no selection and create a second one.
    firstSelectionDone_ = true;
    // Pending attachments exist only for conversations that the composer has touched.
    for (const Conversation& c : conversations_) {
        if (!container_->hasValue(draftAttachmentsProvider, c.id()))
            continue;
        const auto drafts = container_->get(draftAttachmentsProvider, c.id());
        if (drafts && drafts->hasValue() && !drafts->value().isEmpty()) {
            select(c.id());
            return;
        }
    }
    for (const Conversation& c : conversations_) {
        if (c.title().startsWith(QStringLiteral("新对话"))) {
            select(c.id());
            return;
        }
    }
    createBlankConversation();
}

// selectedId_ has to be set before rebuildChatPane, which reads it. An empty id clears the
// selection in the shell and the list and brings up the placeholder, while
// currentConversationIdProvider keeps its last value.
void WindowsShell::select(const QString& id)
{
    selectedId_ = id;
    if (container_ && !id.isEmpty())
        container_->setState(currentConversationIdProvider, id);
    list_->setSelectedId(id);
    rebuildChatPane();
}

// The key combines conversation and jump target and decides whether the pane can stay. Selecting
// c1 gives "c1-"; a jump to message m7 in it gives "c1-m7", so the pane is rebuilt with that
// target. A call that yields the same key keeps the pane and whatever state it holds.
void WindowsShell::rebuildChatPane()
{
    const QString jump = selectedId_ == jumpConversationId_ ? jumpMessageId_ : QString();
    const QString key = selectedId_.isEmpty() ? QString() : selectedId_ + QStringLiteral("-") + jump;
    if (chatPane_ && key == chatKey_)
        return;
    chatKey_ = key;
    // The old pane goes before the new one is made, which also removes it from the layout, so the
    // host holds one pane at a time.
    delete chatPane_;
    QWidget* pane = nullptr;
    if (selectedId_.isEmpty()) {
        pane = makePlaceholder(QStringLiteral("请选择或新建一个会话"), chatHost_);
    } else if (const auto& factory = ShellHooks::current().chatPane) {
        pane = factory(selectedId_, jump, chatHost_);
    } else {
        pane = makePlaceholder(QStringLiteral("聊天界面暂未接入"), chatHost_);
    }
    pane->setObjectName(QStringLiteral("ChatPane"));
    chatHost_->layout()->addWidget(pane);
    // A child created under a parent that is already visible starts out hidden.
    pane->show();
    chatPane_ = pane;
}

QCoro::Task<void> WindowsShell::createBlankConversation()
{
    // The shell or the container can be destroyed while the coroutine waits. The guarded copies
    // turn null in that case, and the shared pointer keeps the store alive until the work is done.
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        const Conversation blank = Conversation::create(
            QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("新对话"));
        auto writing = store->upsert(blank);
        co_await std::move(writing);
        // Selecting waits for the write, so that the chat pane opens on a conversation that is
        // already stored.
        if (self)
            self->select(blank.id());
    } catch (const std::exception& e) {
        qWarning("Could not create the first conversation: %s", e.what());
    }
}

// Tidies up the conversation being left before opening the new one: if its title still starts with
// 新对话 and nothing has been put into it, it is deleted, so abandoned blanks do not pile up. The id
// is taken by value because a reference could dangle after the first wait.
QCoro::Task<void> WindowsShell::switchConversation(QString id)
{
    if (id == selectedId_)
        co_return;
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    // Copied because selectedId_ may move on during the waits; the checks and the delete must
    // concern the same conversation.
    const QString outgoing = selectedId_;
    if (!outgoing.isEmpty() && container) {
        try {
            auto opening = container->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> store = co_await std::move(opening);
            auto getting = store->get(outgoing);
            const std::optional<Conversation> left = co_await std::move(getting);
            if (left && left->title().startsWith(QStringLiteral("新对话")) && container) {
                // A provider without a value yet counts as no attachments here, and as not sending
                // below.
                const bool drafts = !container->get(draftAttachmentsProvider, outgoing)
                                         ->latest()
                                         .value_or(QList<DraftAttachment> {})
                                         .isEmpty();
                const bool sending
                    = container->get(sendingInProgressProvider, outgoing)->latest().value_or(false);
                auto messagesOpening = container->readAsync(messageStoreProvider);
                std::shared_ptr<MessageStore> messages = co_await std::move(messagesOpening);
                auto reading = messages->readAll(outgoing);
                const QList<ChatMessage> live = co_await std::move(reading);
                // One sign of use is enough to keep it: a 新对话 without messages but with one
                // attachment, or with a send still under way, is not deleted.
                if (live.isEmpty() && !drafts && !sending) {
                    auto deleting = store->deleteConversation(outgoing);
                    co_await std::move(deleting);
                    if (container)
                        container->invalidate(conversationsProvider);
                }
            }
        } catch (const std::exception& e) {
            // The switch ends here; the conversation being left stays open.
            qWarning("Switching conversations failed: %s", e.what());
            co_return;
        }
    }
    if (self)
        self->select(id);
}

// Gets an id either from the dialog hook or by storing a new conversation here. Both ways meet at
// the last test, where a missing or empty id leaves the selection and the rail as they were.
QCoro::Task<void> WindowsShell::createConversation()
{
    QPointer<WindowsShell> self(this);
    std::optional<QString> id;
    if (const auto& dialog = ShellHooks::current().createConversation) {
        auto asking = dialog(this);
        id = co_await std::move(asking);
    } else {
        QPointer<di::ProviderContainer> container = container_;
        if (!container)
            co_return;
        try {
            auto opening = container->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> store = co_await std::move(opening);
            const Conversation created = Conversation::create(newConversationId(), QStringLiteral("新对话"));
            auto writing = store->upsert(created);
            co_await std::move(writing);
            id = created.id();
        } catch (const std::exception& e) {
            if (self)
                showAppToast(self, QStringLiteral("新建会话失败：") + QString::fromUtf8(e.what()),
                    std::chrono::seconds(5), true);
            co_return;
        }
    }
    if (id && !id->isEmpty() && self) {
        // The New shortcut also works from the sync and settings pages, so the conversations page
        // is brought back before the selection.
        self->setRailIndex(kRailConversations);
        self->select(*id);
    }
}

// The target is stored before select, since rebuildChatPane compares it with the selection. It is
// kept afterwards, so returning to this conversation passes the same message on again. This path
// goes directly to select and so skips the clean-up in switchConversation.
void WindowsShell::jumpToMessage(const QString& conversationId, const QString& messageId)
{
    jumpConversationId_ = conversationId;
    jumpMessageId_ = messageId;
    select(conversationId);
}

QCoro::Task<void> WindowsShell::runAction(ConversationItem item, QString key)
{
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // Export and the two dialogs need the window, so the action ends here if the shell went
        // away while the store was opening.
        if (!self)
            co_return;
        if (key == QLatin1String("pin")) {
            auto getting = store->get(item.id);
            const std::optional<Conversation> found = co_await std::move(getting);
            if (found) {
                // The new pin state is the opposite of the stored one, not of the row's, since the
                // row is a copy that may be out of date. A conversation that has gone meanwhile is
                // not written back.
                auto writing = store->upsert(found->copyWith({ .pinned = !found->pinned() }));
                co_await std::move(writing);
                if (container)
                    container->invalidate(conversationsProvider);
            }
        } else if (key == QLatin1String("export")) {
            self->showExport(item.id);
        } else if (key == QLatin1String("rename")) {
            auto asking = showRenameDialog(self, item.title);
            const std::optional<QString> title = co_await std::move(asking);
            // An empty title would leave a row without a name: the answer is ignored.
            if (!title || title->isEmpty())
                co_return;
            // Read only after the dialog has closed, so that changes made to the conversation
            // while it was open are not overwritten by an older copy.
            auto getting = store->get(item.id);
            const std::optional<Conversation> found = co_await std::move(getting);
            if (found) {
                auto writing = store->upsert(found->copyWith({ .title = *title }));
                co_await std::move(writing);
                if (container)
                    container->invalidate(conversationsProvider);
            }
        } else if (key == QLatin1String("delete")) {
            auto asking = showDeleteConfirmDialog(self, item.title);
            const bool confirmed = co_await std::move(asking);
            if (!confirmed)
                co_return;
            auto deleting = store->deleteConversation(item.id);
            co_await std::move(deleting);
            // Comes before the test for the shell: the provider has to learn of the delete even if
            // this window is gone.
            if (container)
                container->invalidate(conversationsProvider);
            if (!self)
                co_return;
            // Deleting the open conversation swaps its chat pane for the placeholder; deleting
            // another one leaves the pane alone.
            if (self->selectedId_ == item.id)
                self->select({});
            showAppToast(self, QStringLiteral("已删除会话「") + item.title + QStringLiteral("」"));
        }
    } catch (const std::exception& e) {
        qWarning("Conversation action %s failed: %s", qPrintable(key), e.what());
    }
}

QCoro::Task<void> WindowsShell::batchDeleteConversations(QStringList ids)
{
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // The deletes run one after another and the list is invalidated once after the loop, so
        // ten ids cause one new read and not ten.
        for (const QString& id : ids) {
            auto deleting = store->deleteConversation(id);
            co_await std::move(deleting);
        }
        if (container)
            container->invalidate(conversationsProvider);
    } catch (const std::exception& e) {
        qWarning("Batch delete stopped: %s", e.what());
        co_return;
    }
    if (!self)
        co_return;
    // The toast and the selection belong to the window, so they come after the store work and only
    // if the shell still exists.
    if (ids.contains(self->selectedId_))
        self->select({});
    showAppToast(self, QStringLiteral("已删除 %1 个会话").arg(ids.size()));
}

QCoro::Task<void> WindowsShell::batchExportConversations(QStringList ids)
{
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    try {
        BatchExportResult result;
        if (const auto& hook = ShellHooks::current().batchExport) {
            auto exporting = hook(ids);
            result = co_await std::move(exporting);
        } else {
            // Only the built-in export needs the container; the hook is called without one.
            if (!container)
                co_return;
            auto exporting = exportConversationsByIds(container, ids);
            result = co_await std::move(exporting);
        }
        // A result without a path produces no toast.
        if (self && result.path)
            showAppToast(self, QStringLiteral("已导出 %1 个会话到：%2").arg(result.count).arg(*result.path),
                std::chrono::seconds(5));
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("导出失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
}

QCoro::Task<void> WindowsShell::oneTapSync()
{
    // Set before the first wait below, the flag turns away a second click while a sync is running.
    if (syncing_)
        co_return;
    // Copied rather than referenced, so that the callable, with whatever it captured, stays alive
    // in this coroutine while its task is awaited.
    const auto hook = ShellHooks::current().oneTapSync;
    if (!hook) {
        standIn(QStringLiteral("一键同步"));
        co_return;
    }
    QPointer<WindowsShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    syncing_ = true;
    syncButton_->setBusy(true);
    try {
        auto running = hook();
        const ShellSyncOutcome outcome = co_await std::move(running);
        // A sync may have changed the stored conversations, so the list is read again before the
        // result is announced.
        if (container)
            container->invalidate(conversationsProvider);
        if (self) {
            if (outcome.message)
                showAppToast(self, *outcome.message);
            else
                showAppToast(self, QStringLiteral("同步完成 · ") + outcome.summary);
        }
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("同步失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
    // Reached after a result and after a caught exception alike, so a failed sync also frees the
    // button. self is tested first because the shell may have gone during the wait.
    if (self && self->syncing_) {
        self->syncing_ = false;
        self->syncButton_->setBusy(false);
    }
}

void WindowsShell::showImport()
{
    if (const auto& hook = ShellHooks::current().showImport)
        hook(this);
    else
        standIn(QStringLiteral("导入对话"));
}

void WindowsShell::showExport(const QString& conversationId)
{
    if (const auto& hook = ShellHooks::current().showExport)
        hook(this, conversationId);
    else
        standIn(QStringLiteral("导出对话"));
}

// ---- rail, header and middle pane ---------------------------------------------------------

void WindowsShell::setRailIndex(int index)
{
    // Ignores an index outside 0 to 2 and the one already shown. railIndex_ is stored before the
    // rail is told, so if the rail reported the index back, the call would end here.
    if (index < kRailConversations || index > kRailSettings || index == railIndex_)
        return;
    railIndex_ = index;
    rail_->setCurrentIndex(index);
    refreshMiddle();
    if (index == kRailSync) {
        const bool cloud = isCloudMode();
        // refreshMiddle has already put a placeholder in the page at this point; the toast comes
        // on top of it, once per visit.
        if (!(cloud ? ShellHooks::current().cloudPanel : ShellHooks::current().pairingPanel))
            standIn(cloud ? QStringLiteral("云同步") : QStringLiteral("设备配对"));
    }
}

void WindowsShell::refreshSyncMode()
{
    const bool cloud = isCloudMode();
    // The middle entry differs between cloud and pairing, so the whole list is set again and the
    // current index is applied to it afterwards.
    rail_->setDestinations({
        { ui::Icon::chat, ui::Icon::chat, QStringLiteral("会话") },
        cloud ? NavigationRail::Destination { ui::Icon::cloud, ui::Icon::cloud, QStringLiteral("云同步") }
              : NavigationRail::Destination { ui::Icon::linkOff, ui::Icon::link, QStringLiteral("配对") },
        { ui::Icon::settings, ui::Icon::settings, QStringLiteral("设置") },
    });
    rail_->setCurrentIndex(railIndex_);
    syncButton_->setIcon(cloud ? ui::Icon::sync : ui::Icon::link);
    syncButton_->setToolTip(cloud ? QStringLiteral("一键同步") : QStringLiteral("配对"));
    // The button shows only an icon, so its accessible name has to follow the tooltip when the
    // mode changes.
    syncButton_->setAccessibleName(syncButton_->toolTip());
    refreshMiddle();
}

void WindowsShell::refreshMiddle()
{
    if (!middle_)
        return;
    const bool cloud = isCloudMode();
    // The slot for the sync page is empty because its title depends on the mode and cannot sit in
    // a static array.
    static const QString titles[] = { QStringLiteral("会话"), QString(), QStringLiteral("设置") };
    title_->setText(railIndex_ == kRailSync ? (cloud ? QStringLiteral("云同步") : QStringLiteral("配对"))
                                            : titles[railIndex_]);
    const bool conversations = railIndex_ == kRailConversations;
    syncButton_->setVisible(conversations);
    importButton_->setVisible(conversations);
    newButton_->setVisible(conversations);
    searchRow_->setVisible(conversations);

    QWidget* page = listPage_;
    if (conversations && !searchQuery_.isEmpty()) {
        QLayout* shownLayout = searchPage_->layout();
        // The view is asked for setQuery by name through its meta-object, so a hook can return a
        // widget without a common base class. The method has to be a slot or Q_INVOKABLE and take
        // one QString.
        QWidget* shown = shownLayout->count() > 0 ? shownLayout->itemAt(0)->widget() : nullptr;
        // A results view that takes a new query keeps its open cards; others are rebuilt.
        if (searchShownFor_ != searchQuery_ && !searchShownFor_.isEmpty() && shown
            && shown->metaObject()->indexOfMethod("setQuery(QString)") >= 0
            && QMetaObject::invokeMethod(shown, "setQuery", Q_ARG(QString, searchQuery_)))
            searchShownFor_ = searchQuery_;
        // Still unequal if there was no view or it could not take the query. Going from "ab" to
        // "abc" rebuilds such a view, while coming back from settings with "ab" unchanged keeps
        // it. After the field was cleared searchShownFor_ is empty, so typing "ab" again also
        // builds a new view.
        if (searchShownFor_ != searchQuery_) {
            searchShownFor_ = searchQuery_;
            QLayout* layout = searchPage_->layout();
            // takeAt hands over ownership of the item, and the item does not own its widget, so
            // both are deleted.
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            QWidget* results = nullptr;
            if (const auto& hook = ShellHooks::current().searchResults) {
                // The view may hold on to the callback, so it captures a guarded pointer and does
                // nothing once the shell is gone.
                QPointer<WindowsShell> self(this);
                results = hook(
                    searchQuery_,
                    [self](const QString& conversationId, const QString& messageId) {
                        if (self)
                            self->jumpToMessage(conversationId, messageId);
                    },
                    searchPage_);
            } else {
                results = makePlaceholder(QStringLiteral("消息搜索暂未开放"), searchPage_);
            }
            layout->addWidget(results);
        }
        page = searchPage_;
    } else if (railIndex_ == kRailSync) {
        const int kind = cloud ? 1 : 0;
        // The panel is built once per mode and kept while the user moves between rail pages. A
        // mode change makes the kinds differ, and the old panel is replaced the next time this
        // branch runs.
        if (panelBuiltFor_ != kind) {
            panelBuiltFor_ = kind;
            QLayout* layout = panelPage_->layout();
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            const auto& hook = cloud ? ShellHooks::current().cloudPanel : ShellHooks::current().pairingPanel;
            layout->addWidget(hook ? hook(panelPage_)
                                   : makePlaceholder(cloud ? QStringLiteral("云同步面板暂未开放")
                                                           : QStringLiteral("设备配对暂未开放"),
                                       panelPage_));
        }
        page = panelPage_;
    } else if (railIndex_ == kRailSettings) {
        QLayout* layout = settingsPage_->layout();
        // The settings page is built on the first visit and kept from then on.
        if (layout->count() == 0) {
            const auto& hook = ShellHooks::current().settingsPage;
            layout->addWidget(hook ? hook(settingsPage_)
                                   : makePlaceholder(QStringLiteral("全局设置暂未开放"), settingsPage_));
        }
        page = settingsPage_;
    }
    if (page != listPage_) {
        // The list leaves the screen: its selection goes with it.
        list_->clearSelection();
        // The jump button follows the list's scroll bar only while the list is showing; the branch
        // below attaches it again on return and skips that when it is already attached.
        jump_->setController(nullptr);
    } else if (jump_->controller() != list_->scrollBar()) {
        jump_->setController(list_->scrollBar());
    }
    middle_->setCurrentWidget(page);
}

void WindowsShell::setSearchText(const QString& text)
{
    // Queries are compared in trimmed lower case, so "Foo" followed by a space gives "foo" as
    // before and causes no refresh. The results hook receives this form too.
    const QString query = text.trimmed().toLower();
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    if (query.isEmpty())
        searchShownFor_.clear();
    refreshMiddle();
}
