/*
 * Builds a single-column layout: an app bar above the chat area, and a drawer with conversations,
 * search, import and settings that slides over both. The shell handles widgets and layout, while
 * ShellController does the conversation, sync and search work and reports back through the View
 * callbacks set in the constructor. Widget signals go to the controller, and its callbacks pick
 * the visible list state, refresh the title or close the drawer. Two stacks decide what the drawer
 * shows: drawerStates_ chooses list or search results, and listStates_ chooses rows, spinner or
 * error within the list.
 */
#include "shell/android_shell.h"

#include "base/di/provider_container.h"
#include "settings/sync_mode.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "shell/shell_controller.h"
#include "shell/shell_hooks.h"
#include "ui/animations.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/sheet_header.h"
#include "ui/spinner.h"
#include "ui/text_field.h"
#include "ui/text_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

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
        // The colour is looked up at each paint and only the role is kept, so a repaint picks up a
        // changed palette.
        painter.fillRect(rect(), ui::color(role_));
    }

private:
    ui::ColorRole role_;
};

// The dim layer behind the open drawer; a click on it closes the drawer. It follows the
// drawer's edge: the dimming deepens as the drawer slides in, and a soft shadow lifts the
// drawer off the page behind it.
class Scrim : public QWidget {
public:
    Scrim(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , onTap_(std::move(onTap))
    {
    }
    // Held in a QPointer, so a deleted drawer reads as null and the layer then paints at full
    // dimming without a shadow.
    void follow(QWidget* drawer) { drawer_ = drawer; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        qreal shown = 1.0;
        int edge = -1;
        if (drawer_ && drawer_->width() > 0) {
            // QRect::right() is the last column inside, so one more is the first column beside the
            // drawer. A drawer 300 px wide at x = -150 gives edge 150 and shown 0.5, hence a
            // dimming alpha of 41 and a shadow starting at 28.
            edge = drawer_->geometry().right() + 1;
            shown = std::clamp(qreal(edge) / drawer_->width(), 0.0, 1.0);
        }
        painter.fillRect(rect(), QColor(0, 0, 0, int(82 * shown)));
        // A drawer still wholly off screen has edge 0 and casts no shadow; without a drawer the
        // edge stays -1.
        if (edge > 0) {
            constexpr int kShadow = 14;
            QLinearGradient shadow(edge, 0, edge + kShadow, 0);
            shadow.setColorAt(0, QColor(0, 0, 0, int(56 * shown)));
            shadow.setColorAt(1, QColor(0, 0, 0, 0));
            painter.fillRect(QRect(edge, 0, kShadow, height()), shadow);
        }
    }
    // Accepting the press keeps it from passing on to the shell and makes Qt send the matching
    // release here, where the tap takes effect.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent*) override { onTap_(); }

private:
    std::function<void()> onTap_;
    QPointer<QWidget> drawer_;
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
        // The inset of 7 on each side leaves an 18 px icon on a 32 px tile.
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
        // The button has no text, so assistive tools need this name.
        setAccessibleName(toolTip());
        setCursor(Qt::PointingHandCursor);
        // Reachable with Tab, but a click does not take the focus away from where it is.
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt repaint when the pointer enters or leaves; paintEvent relies on that, since it
        // asks underMouse() for the hover layer.
        setAttribute(Qt::WA_Hover);
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor layer
            = ui::paint::stateLayer(underMouse(), isDown(), ui::color(ui::ColorRole::textPrimary));
        if (layer.alpha()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(area, ui::metrics::buttonRadius, ui::metrics::buttonRadius);
        }
        painter.setPen(QPen(ui::color(ui::ColorRole::textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap));
        // At 32 px the lines run from x 9 to 23, at y 11, 16 and 21.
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
        // The focus reason is known in this event and not in paintEvent, so it is handed to the
        // kit now, before the base class handles the focus change.
        ui::paint::noteFocusIn(this, event->reason());
        QAbstractButton::focusInEvent(event);
    }
};

} // namespace

AndroidShell::AndroidShell(di::ProviderContainer* container, ShellHooks hooks, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , hooks_(std::move(hooks))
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

    // Comes before the view callbacks and the controller because they use the list, the state
    // stack and the buttons made there. Scrim and drawer stay out of the column layout, so they
    // can lie over the page.
    buildDrawer();

    ShellController::View view;
    // Index 1 is the spinner page, which has no member of its own; the order of the addWidget
    // calls in buildDrawer fixes this number.
    view.showLoading = [this] { listStates_->setCurrentIndex(1); };
    view.showError = [this](const QString& error) {
        error_->setText(error);
        listStates_->setCurrentWidget(error_);
    };
    // The title is refreshed as well, because a new set of rows can bring a changed title for the
    // selected conversation.
    view.showRows = [this](const QList<ConversationItem>& rows) {
        list_->setItems(rows);
        listStates_->setCurrentWidget(list_);
        refreshTitle();
    };
    view.selectionChanged = [this] {
        list_->setSelectedId(controller_->selectedId());
        refreshTitle();
    };
    // No silent blank conversation here: the user names the first one.
    view.nothingToOpen = [this] { controller_->createConversation(); };
    // Closes the drawer for each way of creating a conversation, which is why the drawer's add
    // button does not do it itself.
    view.created = [this] { closeDrawer(); };
    // Disabling the button while a sync runs keeps a second tap from starting another.
    view.syncBusy = [this](bool running) {
        syncButton_->setBusy(running);
        syncButton_->setEnabled(!running);
    };
    // controller_ is assigned when this constructor returns, and several of the callbacks above
    // use it. They must not run before that, so the work begins with the separate start() below.
    controller_ = new ShellController(this, container_, hooks_, chatHost_, std::move(view));

    // Without a container there is nothing to subscribe to, and the buttons keep the mode found by
    // the refresh below.
    if (container_)
        container_->onInvalidated(syncModeProvider, this, [this](const QString&) { refreshSyncMode(); });
    // These refreshes ask the controller for mode and selection, so they have to follow its
    // creation. start() comes last, when its callbacks find a complete shell.
    refreshSyncMode();
    controller_->rebuildChatPane();
    refreshDrawerBody();
    refreshTitle();
    controller_->start();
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
    // The mode is asked at the tap, not when connecting, so a mode change needs no new connection.
    connect(syncButton_, &QAbstractButton::clicked, this, [this] {
        if (isCloudMode())
            oneTapSync();
        else
            showPairing();
    });
    return bar;
}

void AndroidShell::buildDrawer()
{
    scrim_ = new Scrim([this] { closeDrawer(); }, this);
    scrim_->setObjectName(QStringLiteral("DrawerScrim"));
    scrim_->hide();
    drawer_ = new Pane(ui::ColorRole::surface, this);
    drawer_->setObjectName(QStringLiteral("Drawer"));
    drawer_->hide();
    // The scrim is made before the drawer, so it learns of it afterwards; it needs the drawer's
    // position for its dimming.
    static_cast<Scrim*>(scrim_)->follow(drawer_);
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
    // The conversation view already lies behind the drawer, so going there means just closing it.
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
    // Lets eventFilter handle Escape and Down before the line edit sees them.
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
    callbacks.onBatchExport = [this](QStringList ids) { return batchExportConversations(std::move(ids)); };
    // Uses jump_, which is created further down because it needs the list's scroll bar; the list
    // must therefore not report a change while it is being constructed.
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
    // The spinner shows until the controller reports rows or an error.
    listStates_->setCurrentIndex(1);
    drawerStates_->addWidget(listPage_);
    jump_
        = new ui::ScrollToBottomButton(list_->scrollBar(), ui::ScrollJumpDirection::both, 120, 16, listPage_);
    // Installed once jump_ exists, because the filter positions it. The button is a plain child of
    // the page and belongs to no layout, so nothing else would resize it.
    listPage_->installEventFilter(this);

    searchPage_ = new QWidget;
    // The layout installs itself on the page and stays empty until refreshDrawerBody puts search
    // results into it.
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
        // Closed first, so the import view does not open with the drawer still over the page.
        closeDrawer();
        showImport();
    });
    connect(settingsTile_, &ui::ListRow::clicked, this, [this] {
        closeDrawer();
        showGlobalSettings();
    });
    if (const auto& footer = hooks_.drawerFooter)
        column->addWidget(footer(drawer_));
}

bool AndroidShell::isDrawerOpen() const
{
    // True from the start of the slide, not from its end. Qt also reports a child as not visible
    // while the shell itself is hidden.
    return drawer_->isVisible();
}

void AndroidShell::openDrawer()
{
    // Read before show(), which would make it true; a drawer that is already open does not slide
    // in again.
    const bool wasOpen = drawer_->isVisible();
    placeDrawer();
    scrim_->show();
    // The order of the two raise() calls puts the drawer above the scrim and both above the page.
    scrim_->raise();
    drawer_->show();
    drawer_->raise();
    search_->lineEdit()->setFocus(Qt::OtherFocusReason);
    // Slides in from the left edge; closing is instant, as a tap outside expects.
    if (const int ms = ui::Animations::duration(220); ms > 0 && !wasOpen) {
        auto* slide = new QVariantAnimation(drawer_);
        slide->setDuration(ms);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(-drawer_->width());
        slide->setEndValue(0);
        // The scrim derives dimming and shadow from the drawer's position and does not notice a
        // move by itself, so each step asks it to repaint.
        connect(slide, &QVariantAnimation::valueChanged, drawer_, [this](const QVariant& x) {
            drawer_->move(x.toInt(), 0);
            scrim_->update();
        });
        // Moved out before the animation starts, so the drawer is not painted in its final place
        // first.
        drawer_->move(-drawer_->width(), 0);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AndroidShell::closeDrawer()
{
    // Callers such as jumpToMessage close without asking whether the drawer is open; a closed one
    // must not lose list selection or focus for that.
    if (!drawer_->isVisible())
        return;
    // Asked before hiding, because Qt moves the focus away from a widget that is hidden.
    const bool hadFocus = drawer_->isAncestorOf(QApplication::focusWidget());
    // A slide still running ends where it was going, so the next opening starts in place.
    if (auto* slide = drawer_->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        slide->stop();
    // Follows stop(), since a running slide would move the drawer again with its next value.
    drawer_->move(0, 0);
    drawer_->hide();
    scrim_->hide();
    list_->clearSelection();
    // With the focus on the shell, Find and New still arrive in keyPressEvent.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

void AndroidShell::placeDrawer()
{
    scrim_->setGeometry(rect());
    // At a width of 400 the drawer gets 340 unless drawerMaxWidth is smaller. At least 15% of the
    // width thus stays uncovered, which leaves room to tap the scrim.
    drawer_->setGeometry(0, 0, std::min(drawerMaxWidth, int(width() * 0.85)), height());
}

void AndroidShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Done for a closed drawer too; openDrawer places both again anyway before showing them.
    placeDrawer();
}

bool AndroidShell::eventFilter(QObject* watched, QEvent* event)
{
    // Showing the page also counts, as its size may have been set while it was hidden. raise()
    // keeps the button above the list, and the event still goes on to the page.
    if (watched == listPage_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        jump_->setGeometry(listPage_->rect());
        jump_->raise();
    }
    if (watched == search_->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape works in two steps: with "abc" typed the first press empties the field and the
        // second closes the drawer. The key is consumed in both cases; passed on, it could reach
        // keyPressEvent and close the drawer at the first press.
        if (key->key() == Qt::Key_Escape) {
            if (!search_->text().isEmpty())
                search_->setText({});
            else
                closeDrawer();
            return true;
        }
        // Moves from the field into the list, but not while search results are shown, where the
        // key goes on to the line edit.
        if (key->key() == Qt::Key_Down && drawerStates_->currentWidget() == listPage_) {
            list_->view()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Sees keys that the focused child left unhandled, so a text field keeps the ones it uses.
void AndroidShell::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isDrawerOpen()) {
        closeDrawer();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        openDrawer();
        // The old query is selected, so typing replaces it.
        search_->lineEdit()->selectAll();
        return;
    }
    if (event->matches(QKeySequence::New)) {
        createConversation();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AndroidShell::isCloudMode() const
{
    return controller_->isCloudMode();
}

QString AndroidShell::selectedTitle() const
{
    return title_->text();
}

// Gives the innermost widget on show: one of the three list states, or the results widget at
// position 0 of the search page. A search page without results is returned itself.
QWidget* AndroidShell::drawerBody() const
{
    QWidget* page = drawerStates_->currentWidget();
    if (page == listPage_)
        return listStates_->currentWidget();
    if (page && page->layout() && page->layout()->count() > 0)
        return page->layout()->itemAt(0)->widget();
    return page;
}

QString AndroidShell::selectedId() const
{
    return controller_->selectedId();
}

bool AndroidShell::isSyncing() const
{
    return controller_->isSyncing();
}

QString AndroidShell::chatPaneKey() const
{
    return controller_->chatPaneKey();
}

QWidget* AndroidShell::chatPane() const
{
    return controller_->chatPane();
}

// ---- conversations ----------------------------------------------------------------------

void AndroidShell::refreshTitle()
{
    // The app name stays when nothing is selected and also when the selected id is not among the
    // controller's conversations.
    QString title = QStringLiteral("Morrowick");
    const QString selected = controller_->selectedId();
    if (!selected.isEmpty()) {
        for (const Conversation& c : controller_->conversations()) {
            if (c.id() == selected) {
                title = c.title();
                break;
            }
        }
    }
    title_->setText(title);
}

QCoro::Task<void> AndroidShell::switchConversation(QString id)
{
    return controller_->switchConversation(std::move(id));
}

QCoro::Task<void> AndroidShell::createConversation()
{
    return controller_->createConversation();
}

void AndroidShell::jumpToMessage(const QString& conversationId, const QString& messageId)
{
    // Search results call this from inside the drawer, which would otherwise cover the message.
    closeDrawer();
    controller_->jumpToMessage(conversationId, messageId);
}

QCoro::Task<void> AndroidShell::runConversationAction(ConversationItem item, QString key)
{
    return controller_->runAction(std::move(item), std::move(key));
}

QCoro::Task<void> AndroidShell::batchDeleteConversations(QStringList ids)
{
    return controller_->batchDeleteConversations(std::move(ids));
}

QCoro::Task<void> AndroidShell::batchExportConversations(QStringList ids)
{
    return controller_->batchExportConversations(std::move(ids));
}

QCoro::Task<void> AndroidShell::oneTapSync()
{
    return controller_->oneTapSync();
}

void AndroidShell::showImport()
{
    controller_->showImport();
}

void AndroidShell::showExport(const QString& conversationId)
{
    controller_->showExport(conversationId);
}

void AndroidShell::showPairing()
{
    const bool cloud = isCloudMode();
    const auto& hook = cloud ? hooks_.cloudPanel : hooks_.pairingPanel;
    // Without a panel for the current mode the controller is given the feature's name to stand in
    // for it, and no sheet opens.
    if (!hook) {
        controller_->standIn(cloud ? QStringLiteral("云同步") : QStringLiteral("设备配对"));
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
    // The initial size equals the maximum, so this sheet opens at its largest; the settings sheet
    // below starts under its limit.
    options.initial = 0.8;
    options.min = 0.25;
    options.max = 0.8;
    ui::BottomSheet::open(this, page, options);
}

void AndroidShell::showGlobalSettings()
{
    if (const auto& hook = hooks_.showGlobalSettings) {
        hook(this);
        return;
    }
    const auto& page = hooks_.settingsPage;
    if (!page) {
        controller_->standIn(QStringLiteral("全局设置"));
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
    // Both entry points change together but act differently: in cloud mode the app bar button
    // syncs at once, while the drawer button opens the cloud panel.
    const bool cloud = isCloudMode();
    syncButton_->setIcon(cloud ? ui::Icon::sync : ui::Icon::link);
    syncButton_->setToolTip(cloud ? QStringLiteral("一键同步") : QStringLiteral("配对"));
    // Follows the tooltip, so assistive tools do not announce the previous mode's action.
    syncButton_->setAccessibleName(syncButton_->toolTip());
    pairingButton_->setText(cloud ? QStringLiteral("云同步") : QStringLiteral("配对"));
    pairingButton_->setIcon(cloud ? ui::Icon::cloud : ui::Icon::link);
}

void AndroidShell::refreshDrawerBody()
{
    QWidget* page = listPage_;
    if (!searchQuery_.isEmpty()) {
        // Results are rebuilt for a changed query and not at each refresh, so a repeated refresh
        // keeps the present widget and its state.
        if (searchShownFor_ != searchQuery_) {
            searchShownFor_ = searchQuery_;
            QLayout* layout = searchPage_->layout();
            // takeAt gives up the layout item but leaves its widget a child of the page, so both
            // are deleted; otherwise old results would stay behind the new ones.
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            // The results keep this callback, so it holds a guarded pointer that turns null with
            // the shell instead of a bare this.
            QPointer<AndroidShell> self(this);
            QWidget* results = controller_->makeSearchResults(
                searchQuery_,
                [self](const QString& conversationId, const QString& messageId) {
                    if (self)
                        self->jumpToMessage(conversationId, messageId);
                },
                searchPage_);
            layout->addWidget(results);
        }
        page = searchPage_;
    }
    if (page != listPage_) {
        // Leaving the list drops its selection and detaches the jump button from the scroll bar
        // that is now out of sight. On the way back the scroll bar is attached again, unless it
        // already is.
        list_->clearSelection();
        jump_->setController(nullptr);
    } else if (jump_->controller() != list_->scrollBar()) {
        jump_->setController(list_->scrollBar());
    }
    drawerStates_->setCurrentWidget(page);
}

void AndroidShell::setSearchText(const QString& text)
{
    // Trimmed and lower-cased before comparing, so going from "foo" to "Foo " changes nothing and
    // keeps the results.
    const QString query = text.trimmed().toLower();
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    // Forgetting the last query makes the next search build fresh results. Without this, typing
    // "foo", clearing the field and typing "foo" again would show the earlier widget, even if
    // conversations had changed meanwhile.
    if (query.isEmpty())
        searchShownFor_.clear();
    refreshDrawerBody();
}
