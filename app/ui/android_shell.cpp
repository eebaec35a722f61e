/*
 * Builds a single-column shell of app bar, divider and chat host, with a drawer and its scrim laid
 * over them. Conversations arrive through live_, are kept in conversations_ and shown as rows. A
 * pick ends in select, which sets selectedId_, publishes it to the container and refreshes list,
 * title and chat pane. Store work runs in coroutines that hold QPointers, because the shell or
 * container may go away during an await. Other screens come from ShellHooks, many with a
 * placeholder or toast as fallback.
 */
#include "ui/android_shell.h"

#include "app_runtime.h"
#include "core/di/provider_container.h"
#include "core/live_value.h"
#include "core/platform_compliance_config.h"
#include "data/models/new_ids.h"
#include "features/chat/shared_chat_providers.h"
#include "features/chat/store_providers.h"
#include "state/sync_mode.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/conversation_list/conversation_dialogs.h"
#include "ui/conversation_list/conversation_list_content.h"
#include "ui/conversation_list/conversation_list_view.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/sheet_header.h"
#include "ui/shell/shell_hooks.h"
#include "ui/spinner.h"
#include "ui/text_field.h"
#include "ui/text_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// Rethrows the stored exception to reach the object behind the pointer, which must not be null;
// watchConversations passes current_exception from inside a catch block. Anything not derived from
// std::exception gives the fixed text for an unknown error.
QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// A plain area in one palette colour.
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
        painter.fillRect(rect(), ui::color(role_));
    }

private:
    ui::ColorRole role_;
};

// The dim layer behind the open drawer; a click on it closes the drawer.
class Scrim : public QWidget {
public:
    Scrim(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , onTap_(std::move(onTap))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 82));
    }
    // Accepting the press keeps it from passing on to the shell and makes the scrim the receiver
    // of the matching release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent*) override { onTap_(); }

private:
    std::function<void()> onTap_;
};

// The small app mark: the chat icon on a rounded primary tile.
class LogoMark : public QWidget {
public:
    explicit LogoMark(int size, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(size, size);
        setToolTip(QStringLiteral("Morrowick"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(tile, ui::color(ui::ColorRole::primary));
        ui::paintIcon(painter, ui::Icon::chat, QRectF(rect()).adjusted(7, 7, -7, -7),
            ui::color(ui::ColorRole::onPrimary));
    }
};

// The drawer's opener: three lines, drawn like the kit's icon buttons (32 px, a soft state
// layer on hover and press, the focus ring from the keyboard).
class MenuButton : public QAbstractButton {
public:
    explicit MenuButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setToolTip(QStringLiteral("打开菜单"));
        setAccessibleName(toolTip());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFixedSize(32, 32);
    }

protected:
    // Draws back to front: state layer, lines, focus ring. At 32 by 32 the lines run from x 9 to
    // 23, at y 11, 16 and 21.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor layer = ui::paint::stateLayer(underMouse(), isDown(), ui::color(ui::ColorRole::textPrimary));
        if (layer.alpha()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(area, ui::metrics::buttonRadius, ui::metrics::buttonRadius);
        }
        painter.setPen(QPen(ui::color(ui::ColorRole::textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap));
        const qreal left = width() / 2.0 - 7;
        const qreal right = width() / 2.0 + 7;
        for (const qreal dy : { -5.0, 0.0, 5.0 }) {
            const qreal y = height() / 2.0 + dy;
            painter.drawLine(QPointF(left, y), QPointF(right, y));
        }
        if (hasFocus() && ui::paint::showsFocusRing(this))
            ui::paint::focusRing(painter, area, ui::metrics::buttonRadius, ui::color(ui::ColorRole::surface));
    }

    void focusInEvent(QFocusEvent* event) override
    {
        ui::paint::noteFocusIn(this, event->reason());
        QAbstractButton::focusInEvent(event);
    }
};

} // namespace

// A null container argument selects the app's own, and the code allows for that to be null too;
// the drawer list then stays on its spinner. Both builders must run before the refresh calls,
// which write to the widgets they create.
AndroidShell::AndroidShell(QWidget* parent, di::ProviderContainer* container)
    : QWidget(parent)
    , container_(container ? container : AppRuntime::container())
{
    setObjectName(QStringLiteral("AndroidShell"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());
    column->addWidget(new ui::Divider);
    chatHost_ = new Pane(ui::ColorRole::background);
    chatHost_->setObjectName(QStringLiteral("ChatHost"));
    auto* chatLayout = new QVBoxLayout(chatHost_);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chatHost_, 1);

    buildDrawer();

    if (container_) {
        container_->onInvalidated(conversationsProvider, this, [this](const QString&) {
            // Re-read once the invalidation has finished: it may still be walking its graph.
            QTimer::singleShot(0, this, &AndroidShell::watchConversations);
        });
        container_->onInvalidated(syncModeProvider, this, [this](const QString&) { refreshSyncMode(); });
    }
    refreshSyncMode();
    rebuildChatPane();
    refreshDrawerBody();
    refreshTitle();
    // Comes last because it may deliver rows at once, and refreshConversations can then already
    // select a conversation.
    watchConversations();
}

AndroidShell::~AndroidShell() = default;

QWidget* AndroidShell::buildAppBar()
{
    auto* bar = new Pane(ui::ColorRole::surface);
    bar->setObjectName(QStringLiteral("AppBar"));
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    menu_ = new MenuButton;
    row->addWidget(menu_);
    title_ = new ui::Label(QStringLiteral("Morrowick"), ui::TextStyle::titleMedium);
    title_->setElided(true);
    title_->setAlignment(Qt::AlignCenter);
    row->addWidget(title_, 1);
    // One action at each side keeps the title centred.
    syncButton_ = new ui::IconButton(ui::Icon::link, QStringLiteral("配对"));
    row->addWidget(syncButton_);
    connect(menu_, &QAbstractButton::clicked, this, &AndroidShell::openDrawer);
    connect(syncButton_, &QAbstractButton::clicked, this, [this] {
        if (isCloudMode())
            oneTapSync();
        else
            showPairing();
    });
    return bar;
}

// Builds the drawer from top to bottom. Its body is a stack of two pages, list and search, and the
// list page is itself a stack of rows, spinner and error label. Drawer and scrim are children of
// the shell but outside its column layout, so placeDrawer has to size them.
void AndroidShell::buildDrawer()
{
    scrim_ = new Scrim([this] { closeDrawer(); }, this);
    scrim_->setObjectName(QStringLiteral("DrawerScrim"));
    scrim_->hide();
    drawer_ = new Pane(ui::ColorRole::surface, this);
    drawer_->setObjectName(QStringLiteral("Drawer"));
    drawer_->hide();
    auto* column = new QVBoxLayout(drawer_);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 12, 8);
    header->setSpacing(12);
    header->addWidget(new LogoMark(32));
    auto* name = new ui::Label(QStringLiteral("Morrowick"), ui::TextStyle::titleLarge);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    header->addWidget(name, 1);
    newButton_ = new ui::IconButton(ui::Icon::add, QStringLiteral("新建会话"));
    newButton_->setRole(ui::ColorRole::primary);
    header->addWidget(newButton_);
    column->addLayout(header);
    connect(newButton_, &QAbstractButton::clicked, this, [this] { createConversation(); });

    auto* switches = new QHBoxLayout;
    switches->setContentsMargins(12, 0, 12, 8);
    switches->setSpacing(4);
    conversationsButton_ = new ui::Button(QStringLiteral("会话"), ui::Button::Kind::text);
    conversationsButton_->setIcon(ui::Icon::chat);
    pairingButton_ = new ui::Button(QStringLiteral("配对"), ui::Button::Kind::text);
    pairingButton_->setIcon(ui::Icon::link);
    switches->addWidget(conversationsButton_);
    switches->addWidget(pairingButton_);
    switches->addStretch(1);
    column->addLayout(switches);
    connect(conversationsButton_, &QAbstractButton::clicked, this, &AndroidShell::closeDrawer);
    connect(pairingButton_, &QAbstractButton::clicked, this, [this] {
        closeDrawer();
        showPairing();
    });

    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 8);
    search_ = new ui::TextField;
    search_->setLeadingIcon(ui::Icon::search);
    search_->setPlaceholder(QStringLiteral("搜索会话…"));
    search_->lineEdit()->setClearButtonEnabled(true);
    search_->lineEdit()->installEventFilter(this);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);
    connect(search_, &ui::TextField::textChanged, this, &AndroidShell::setSearchText);

    auto* body = new QWidget;
    drawerStates_ = new QStackedLayout(body);
    column->addWidget(body, 1);

    listPage_ = new QWidget;
    listStates_ = new QStackedLayout(listPage_);
    ConversationListContent::Callbacks callbacks;
    callbacks.onSelect = [this](const ConversationItem& item) {
        // Started, not awaited: the drawer goes at once, also while the blank one is removed.
        switchConversation(item.id);
        closeDrawer();
    };
    callbacks.onAction
        = [this](const ConversationItem& item, const QString& key) { runConversationAction(item, key); };
    callbacks.onBatchDelete = [this](QStringList ids) { return batchDeleteConversations(std::move(ids)); };
    callbacks.onBatchExport = [this](const QStringList& ids) { batchExportConversations(ids); };
    // Multi-select raises the bottom padding from 16 to 58. jump_ is created further down, so this
    // callback must not fire before buildDrawer ends.
    callbacks.onMultiSelectChanged = [this](bool multi) {
        multiSelect_ = multi;
        jump_->setBottomPadding(multi ? 58 : 16);
    };
    list_ = new ConversationListContent(std::move(callbacks));
    listStates_->addWidget(list_);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ui::Spinner(28), 0, Qt::AlignCenter);
    listStates_->addWidget(loading);
    error_ = new ui::Label({}, ui::TextStyle::body, ui::ColorRole::danger);
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setContentsMargins(16, 0, 16, 0);
    listStates_->addWidget(error_);
    // Index 1 is the spinner, by the order of the addWidget calls above; refreshConversations
    // relies on the same number.
    listStates_->setCurrentIndex(1);
    drawerStates_->addWidget(listPage_);
    jump_ = new ui::ScrollToBottomButton(list_->scrollBar(), ui::ScrollJumpDirection::both, 120, 16, listPage_);
    // Installed after jump_ exists, because the filter uses it when the page is resized or shown.
    // The button is in no layout and gets its geometry there.
    listPage_->installEventFilter(this);

    searchPage_ = new QWidget;
    new QVBoxLayout(searchPage_);
    searchPage_->layout()->setContentsMargins(0, 0, 0, 0);
    drawerStates_->addWidget(searchPage_);

    column->addWidget(new ui::Divider);
    column->addSpacing(4);
    importTile_ = new ui::ListRow(ui::Icon::importData, QStringLiteral("导入对话"));
    importTile_->setClickable(true);
    settingsTile_ = new ui::ListRow(ui::Icon::settings, QStringLiteral("全局设置"));
    settingsTile_->setClickable(true);
    column->addWidget(importTile_);
    column->addWidget(settingsTile_);
    connect(importTile_, &ui::ListRow::clicked, this, [this] {
        closeDrawer();
        showImport();
    });
    connect(settingsTile_, &ui::ListRow::clicked, this, [this] {
        closeDrawer();
        showGlobalSettings();
    });
    // The footer hook is read once, here, so it must be set before the shell is constructed.
    if (const auto& footer = ShellHooks::current().drawerFooter)
        column->addWidget(footer(drawer_));
}

bool AndroidShell::isDrawerOpen() const
{
    return drawer_->isVisible();
}

// Places the drawer first, so it does not appear at an old size. Raising the scrim before the
// drawer leaves the drawer on top and the scrim above the rest of the shell.
void AndroidShell::openDrawer()
{
    placeDrawer();
    scrim_->show();
    scrim_->raise();
    drawer_->show();
    drawer_->raise();
    search_->lineEdit()->setFocus(Qt::OtherFocusReason);
}

// Does nothing when the drawer is hidden, so callers need not check first. The search text is kept
// and shows again at the next opening.
void AndroidShell::closeDrawer()
{
    if (!drawer_->isVisible())
        return;
    // Must be asked before hiding, since a hidden widget gives up the focus. Focus that was inside
    // the drawer then moves to the shell, so keyPressEvent keeps getting keys.
    const bool hadFocus = drawer_->isAncestorOf(QApplication::focusWidget());
    drawer_->hide();
    scrim_->hide();
    list_->clearSelection();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

// The drawer takes 85 percent of the width, cut to a whole pixel and capped at drawerMaxWidth. A
// width of 401 gives 340.85, so 340 if the cap is not lower.
void AndroidShell::placeDrawer()
{
    scrim_->setGeometry(rect());
    drawer_->setGeometry(0, 0, std::min(drawerMaxWidth, int(width() * 0.85)), height());
}

void AndroidShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDrawer();
}

// Serves two watched objects. Resize and show events of the list page carry the jump button along
// and are passed on, while Escape and a handled Down in the search field are consumed by returning
// true.
bool AndroidShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == listPage_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        jump_->setGeometry(listPage_->rect());
        jump_->raise();
    }
    if (watched == search_->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape works in two steps: it clears a field with text, and pressed again on the empty
        // field it closes the drawer.
        if (key->key() == Qt::Key_Escape) {
            if (!search_->text().isEmpty())
                search_->setText({});
            else
                closeDrawer();
            return true;
        }
        // Down moves into the rows only from the list page; over search results the key stays with
        // the line edit.
        if (key->key() == Qt::Key_Down && drawerStates_->currentWidget() == listPage_) {
            list_->view()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Gets the keys that the focused child left unhandled. Find works with the drawer already open
// too: openDrawer is repeated, and selecting the old query lets new typing replace it.
void AndroidShell::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isDrawerOpen()) {
        closeDrawer();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        openDrawer();
        search_->lineEdit()->selectAll();
        return;
    }
    if (event->matches(QKeySequence::New)) {
        createConversation();
        return;
    }
    QWidget::keyPressEvent(event);
}

// True only if the platform allows cloud sync and the chosen mode is cos. Without a container the
// answer is false, which makes the shell offer pairing. The compliance test comes first, so
// syncModeProvider is not read where cloud sync is barred.
bool AndroidShell::isCloudMode() const
{
    if (!container_)
        return false;
    return container_->read(platformComplianceProvider).cloudSyncAllowed
        && container_->read(syncModeProvider) == SyncMode::cos;
}

QString AndroidShell::selectedTitle() const
{
    return title_->text();
}

// Looks through both stacks to the widget in view: the current list state, or the results widget
// inside the search page. A search page with nothing in it is returned itself.
QWidget* AndroidShell::drawerBody() const
{
    QWidget* page = drawerStates_->currentWidget();
    if (page == listPage_)
        return listStates_->currentWidget();
    if (page && page->layout() && page->layout()->count() > 0)
        return page->layout()->itemAt(0)->widget();
    return page;
}

QWidget* AndroidShell::makePlaceholder(const QString& text, QWidget* parent) const
{
    auto* label = new ui::Label(text, ui::TextStyle::body, ui::ColorRole::textSecondary, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(24, 0, 24, 0);
    return label;
}

void AndroidShell::standIn(const QString& function)
{
    showAppToast(this, function + QStringLiteral("功能暂未开放，敬请期待"));
}

// ---- conversations ----------------------------------------------------------------------

void AndroidShell::watchConversations()
{
    if (!container_)
        return;
    // Drops the link to the previous live value, so it can no longer trigger a refresh once live_
    // is replaced. On the first call the connection is empty and this does nothing.
    disconnect(liveConnection_);
    try {
        live_ = container_->read(conversationsProvider);
    } catch (...) {
        // The read itself can throw, apart from errors the live value reports later. With live_
        // empty refreshConversations returns at once, so the error stays up until the next
        // watchConversations.
        live_.reset();
        error_->setText(QStringLiteral("加载失败: ") + errorText(std::current_exception()));
        listStates_->setCurrentWidget(error_);
        return;
    }
    liveConnection_ = connect(live_.get(), &LiveValueBase::changed, this, &AndroidShell::refreshConversations);
    // Called directly because a value that is already there would not announce itself to the new
    // connection.
    refreshConversations();
}

// Picks the drawer's list state: error first, then loading, then rows. The spinner shows only
// before the first value; while a later reload has none yet, whatever is on view stays.
// conversations_ must be replaced before refreshTitle, which looks the title up there.
void AndroidShell::refreshConversations()
{
    if (!live_)
        return;
    if (live_->hasError()) {
        error_->setText(QStringLiteral("加载失败: ") + live_->errorText());
        listStates_->setCurrentWidget(error_);
        return;
    }
    if (!live_->hasValue()) {
        if (!loaded_)
            listStates_->setCurrentIndex(1);
        return;
    }
    loaded_ = true;
    conversations_ = live_->value();
    QList<ConversationItem> rows;
    rows.reserve(conversations_.size());
    for (const Conversation& c : conversations_)
        rows.append(ConversationItem::from(c));
    list_->setItems(rows);
    listStates_->setCurrentWidget(list_);
    refreshTitle();
    runStartupSelection();
}

// Picks the conversation to open after the first load, at most once and not when one is already
// selected. Attachment drafts win over a default title, and list order decides within each group.
// With A titled 旅行, B titled 新对话 and C holding drafts, C opens; without the drafts B does; with A
// alone createConversation runs.
void AndroidShell::runStartupSelection()
{
    if (!selectedId_.isEmpty() || firstSelectionDone_ || !loaded_ || !container_)
        return;
    // Set before selecting: createConversation may still be waiting when further values arrive,
    // and those must not start a second one.
    firstSelectionDone_ = true;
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
    // No silent blank conversation here: the user names the first one.
    createConversation();
}

// Sets the selection at once, without the removal of a blank conversation that switchConversation
// does. An empty id means no selection: the provider keeps its last id, while title and chat pane
// fall back to the app name and a placeholder.
void AndroidShell::select(const QString& id)
{
    selectedId_ = id;
    if (container_ && !id.isEmpty())
        container_->setState(currentConversationIdProvider, id);
    list_->setSelectedId(id);
    refreshTitle();
    rebuildChatPane();
}

// Starts from the app name and replaces it when the selected id is found in conversations_. An id
// not listed yet keeps the app name until refreshConversations brings its row and calls this
// again.
void AndroidShell::refreshTitle()
{
    QString title = QStringLiteral("Morrowick");
    if (!selectedId_.isEmpty()) {
        for (const Conversation& c : conversations_) {
            if (c.id() == selectedId_) {
                title = c.title();
                break;
            }
        }
    }
    title_->setText(title);
}

// Replaces the chat pane only when its key changes. Conversation c1 gives the key c1- and a jump
// to message m7 gives c1-m7, so a jump rebuilds the pane even when c1 is already open. With no
// selection the key is empty, and the chatPane_ test is what makes the first call build the
// placeholder.
void AndroidShell::rebuildChatPane()
{
    // A jump counts only for the conversation it was made for; others open without one.
    const QString jump = selectedId_ == jumpConversationId_ ? jumpMessageId_ : QString();
    const QString key = selectedId_.isEmpty() ? QString() : selectedId_ + QStringLiteral("-") + jump;
    if (chatPane_ && key == chatKey_)
        return;
    chatKey_ = key;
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
    pane->show();
    chatPane_ = pane;
}

// Selects a conversation after removing the one being left if it is still blank: its title begins
// with 新对话, the store returns no messages, there are no attachment drafts and nothing is being
// sent. One titled 新对话 with a single message is kept. Choosing the current id again does nothing.
QCoro::Task<void> AndroidShell::switchConversation(QString id)
{
    if (id == selectedId_)
        co_return;
    // The shell may be gone after a co_await, so later code goes through these pointers. id is
    // taken by value and lives in the coroutine frame.
    QPointer<AndroidShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    // Fixed now, since selectedId_ may change during the awaits.
    const QString outgoing = selectedId_;
    if (!outgoing.isEmpty() && container) {
        try {
            auto opening = container->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> store = co_await std::move(opening);
            auto getting = store->get(outgoing);
            const std::optional<Conversation> left = co_await std::move(getting);
            if (left && left->title().startsWith(QStringLiteral("新对话")) && container) {
                const bool drafts = !container->get(draftAttachmentsProvider, outgoing)
                                         ->latest()
                                         .value_or(QList<DraftAttachment> {})
                                         .isEmpty();
                const bool sending = container->get(sendingInProgressProvider, outgoing)->latest().value_or(false);
                auto messagesOpening = container->readAsync(messageStoreProvider);
                std::shared_ptr<MessageStore> messages = co_await std::move(messagesOpening);
                auto reading = messages->readAll(outgoing);
                const QList<ChatMessage> live = co_await std::move(reading);
                if (live.isEmpty() && !drafts && !sending) {
                    auto deleting = store->deleteConversation(outgoing);
                    co_await std::move(deleting);
                    if (container)
                        container->invalidate(conversationsProvider);
                }
            }
        } catch (const std::exception& e) {
            qWarning("Switching conversations failed: %s", e.what());
            co_return;
        }
    }
    if (self)
        self->select(id);
}

// Takes the id from the hook's dialog if there is one, and otherwise stores a conversation with
// the default title itself. Only a non-empty id leads on to closing the drawer and selecting; an
// empty or missing one leaves the selection as it was.
QCoro::Task<void> AndroidShell::createConversation()
{
    QPointer<AndroidShell> self(this);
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
            // runStartupSelection and switchConversation recognise an unused conversation by this
            // title prefix, so the three must change together.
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
        self->closeDrawer();
        self->select(*id);
    }
}

// The target must be stored before select, because rebuildChatPane reads it to form the key.
// Calling select directly means the conversation being left is not checked for being blank.
void AndroidShell::jumpToMessage(const QString& conversationId, const QString& messageId)
{
    jumpConversationId_ = conversationId;
    jumpMessageId_ = messageId;
    closeDrawer();
    select(conversationId);
}

// Runs the action named by key; an unknown key changes nothing. item and key are taken by value
// because the row may be gone when an await returns. Pin and rename write a copy of the stored
// conversation, not of the row, and skip one that no longer exists.
QCoro::Task<void> AndroidShell::runConversationAction(ConversationItem item, QString key)
{
    if (key == QLatin1String("export")) {
        // At once, without reading the store first.
        showExport(item.id);
        co_return;
    }
    QPointer<AndroidShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        if (!self)
            co_return;
        if (key == QLatin1String("pin")) {
            auto getting = store->get(item.id);
            const std::optional<Conversation> found = co_await std::move(getting);
            if (found) {
                // The toggle starts from the stored flag, so an outdated row cannot turn it the
                // wrong way.
                auto writing = store->upsert(found->copyWith({ .pinned = !found->pinned() }));
                co_await std::move(writing);
                if (container)
                    container->invalidate(conversationsProvider);
            }
        } else if (key == QLatin1String("rename")) {
            auto asking = showRenameDialog(self, item.title);
            const std::optional<QString> title = co_await std::move(asking);
            if (!title || title->isEmpty())
                co_return;
            // Read after the dialog closes, so changes saved while it was open are kept and just
            // the title is replaced.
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
            if (container)
                container->invalidate(conversationsProvider);
            // Clears the selection only if it is still the deleted conversation, as it may have
            // changed during the awaits.
            if (self && self->selectedId_ == item.id)
                self->select({});
        }
    } catch (const std::exception& e) {
        qWarning("Conversation action %s failed: %s", qPrintable(key), e.what());
    }
}

// Deletes one conversation after another and invalidates the list once they are all done, not
// after each id. The selection is cleared if it was among the ids.
QCoro::Task<void> AndroidShell::batchDeleteConversations(QStringList ids)
{
    QPointer<AndroidShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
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
    if (self && ids.contains(self->selectedId_))
        self->select({});
}

// Exports through the hook or, without one, through exportConversationsByIds, which needs the
// container. The success toast appears only when the result carries a path.
QCoro::Task<void> AndroidShell::batchExportConversations(QStringList ids)
{
    QPointer<AndroidShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    try {
        BatchExportResult result;
        if (const auto& hook = ShellHooks::current().batchExport) {
            auto exporting = hook(ids);
            result = co_await std::move(exporting);
        } else {
            if (!container)
                co_return;
            auto exporting = exportConversationsByIds(container, ids);
            result = co_await std::move(exporting);
        }
        if (self && result.path)
            showAppToast(self, QStringLiteral("已导出 %1 个会话到：%2").arg(result.count).arg(*result.path),
                std::chrono::seconds(5));
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("导出失败：") + QString::fromUtf8(e.what()), std::chrono::seconds(5),
                true);
    }
}

// Allows one sync at a time: syncing_ is set before the first await, and further calls return
// until it is cleared. The conversations are invalidated after a run that did not throw, and a
// message in the outcome takes the place of the summary.
QCoro::Task<void> AndroidShell::oneTapSync()
{
    if (syncing_)
        co_return;
    // Copied, not referenced, so the callable lives as long as this coroutine; a lambda coroutine
    // reads its captures from that object when it resumes.
    const auto hook = ShellHooks::current().oneTapSync;
    if (!hook) {
        standIn(QStringLiteral("一键同步"));
        co_return;
    }
    QPointer<AndroidShell> self(this);
    QPointer<di::ProviderContainer> container = container_;
    syncing_ = true;
    syncButton_->setBusy(true);
    syncButton_->setEnabled(false);
    try {
        auto running = hook();
        const ShellSyncOutcome outcome = co_await std::move(running);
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
            showAppToast(self, QStringLiteral("同步失败：") + QString::fromUtf8(e.what()), std::chrono::seconds(5),
                true);
    }
    if (self && self->syncing_) {
        self->syncing_ = false;
        self->syncButton_->setBusy(false);
        self->syncButton_->setEnabled(true);
    }
}

void AndroidShell::showImport()
{
    if (const auto& hook = ShellHooks::current().showImport)
        hook(this);
    else
        standIn(QStringLiteral("导入对话"));
}

void AndroidShell::showExport(const QString& conversationId)
{
    if (const auto& hook = ShellHooks::current().showExport)
        hook(this, conversationId);
    else
        standIn(QStringLiteral("导出对话"));
}

void AndroidShell::showPairing()
{
    const bool cloud = isCloudMode();
    const auto& hook = cloud ? ShellHooks::current().cloudPanel : ShellHooks::current().pairingPanel;
    if (!hook) {
        standIn(cloud ? QStringLiteral("云同步") : QStringLiteral("设备配对"));
        return;
    }
    auto* page = new QWidget;
    page->setObjectName(cloud ? QStringLiteral("CloudSyncPage") : QStringLiteral("PairingPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The cloud screen comes with its own bar and close control here.
    if (cloud)
        column->addWidget(new ui::SheetHeader(QStringLiteral("云同步")));
    column->addWidget(hook(page), 1);
    ui::BottomSheetOptions options;
    options.initial = 0.8;
    options.min = 0.25;
    options.max = 0.8;
    ui::BottomSheet::open(this, page, options);
}

// Two hooks can serve this: showGlobalSettings takes over entirely when set, and otherwise
// settingsPage supplies a page that is wrapped here in a header and a sheet.
void AndroidShell::showGlobalSettings()
{
    if (const auto& hook = ShellHooks::current().showGlobalSettings) {
        hook(this);
        return;
    }
    const auto& page = ShellHooks::current().settingsPage;
    if (!page) {
        standIn(QStringLiteral("全局设置"));
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ui::SheetHeader(QStringLiteral("全局设置")));
    column->addWidget(page(content), 1);
    ui::BottomSheetOptions options;
    options.initial = 0.9;
    options.max = 1.0;
    ui::BottomSheet::open(this, content, options);
}

// ---- app bar and drawer -------------------------------------------------------------------

void AndroidShell::refreshSyncMode()
{
    const bool cloud = isCloudMode();
    syncButton_->setIcon(cloud ? ui::Icon::sync : ui::Icon::link);
    syncButton_->setToolTip(cloud ? QStringLiteral("一键同步") : QStringLiteral("配对"));
    // Taken from the tooltip, so it must follow setToolTip.
    syncButton_->setAccessibleName(syncButton_->toolTip());
    pairingButton_->setText(cloud ? QStringLiteral("云同步") : QStringLiteral("配对"));
    pairingButton_->setIcon(cloud ? ui::Icon::cloud : ui::Icon::link);
}

// Shows the search page while searchQuery_ is not empty, the list page otherwise. searchShownFor_
// remembers the query the results were built for, so another call with the same query keeps the
// existing widget.
void AndroidShell::refreshDrawerBody()
{
    QWidget* page = listPage_;
    if (!searchQuery_.isEmpty()) {
        if (searchShownFor_ != searchQuery_) {
            searchShownFor_ = searchQuery_;
            QLayout* layout = searchPage_->layout();
            // takeAt hands over the layout item, which does not own its widget, so both are
            // deleted, the widget first because the item is needed to reach it.
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            QWidget* results = nullptr;
            if (const auto& hook = ShellHooks::current().searchResults) {
                QPointer<AndroidShell> self(this);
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
    }
    // The jump button follows the visible page: it is detached while search results show and tied
    // to the list's scroll bar again on return.
    if (page != listPage_) {
        list_->clearSelection();
        jump_->setController(nullptr);
    } else if (jump_->controller() != list_->scrollBar()) {
        jump_->setController(list_->scrollBar());
    }
    drawerStates_->setCurrentWidget(page);
}

// Normalises before comparing: " Abc " becomes "abc", so outer spaces or a change of case do not
// rebuild the results.
void AndroidShell::setSearchText(const QString& text)
{
    const QString query = text.trimmed().toLower();
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    // Forgetting the shown query makes the same words, typed again later, build new results.
    if (query.isEmpty())
        searchShownFor_.clear();
    refreshDrawerBody();
}
