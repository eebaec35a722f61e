/*
 * Lays out the desktop window as rail, middle pane and chat host, and decides what the middle pane
 * shows. Conversation actions from the header buttons and the list go to the ShellController,
 * which answers through the View callbacks set in the constructor. The middle pane follows from
 * railIndex_, searchQuery_ and the controller's sync mode: refreshMiddle derives title, visible
 * controls and page from them and fills a page only when it is first needed or out of date. The
 * widgets have to exist before the controller, and the controller before refreshSyncMode or
 * refreshMiddle, which ask it for the mode.
 */
#include "shell/windows_shell.h"

#include "base/di/provider_container.h"
#include "settings/sync_mode.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "shell/navigation_rail.h"
#include "shell/shell_controller.h"
#include "shell/shell_hooks.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/scroll_to_bottom_button.h"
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
#include <QVBoxLayout>

namespace {

// Positions in the destination list that refreshSyncMode builds and in the titles of
// refreshMiddle, so all three must keep the same order. setRailIndex also uses the first and last
// as its range.
constexpr int kRailConversations = 0;
constexpr int kRailSync = 1;
constexpr int kRailSettings = 2;

// A pane filled with the page background (the chat pane) or the surface (the side panes).
class Pane : public QWidget {
public:
    Pane(ui::ColorRole role, QWidget* parent = nullptr)
        : QWidget(parent)
        , role_(role)
    {
    }

protected:
    // The colour is looked up from the role on each paint, not stored, so a changed colour shows
    // at the next repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::color(role_));
    }

private:
    ui::ColorRole role_;
};

} // namespace

WindowsShell::WindowsShell(di::ProviderContainer* container, ShellHooks hooks, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , hooks_(std::move(hooks))
    , rail_(new NavigationRail)
{
    setObjectName(QStringLiteral("WindowsShell"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // With a footer, rail and footer share a column in which the rail takes the spare height,
    // which pushes the footer to the bottom. Without one, the rail goes straight into the row.
    if (const auto& footer = hooks_.railFooter) {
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
    // The only item in the row with a stretch factor: extra window width goes to the chat, while
    // the middle pane keeps its 280 px.
    row->addWidget(chatHost_, 1);

    connect(rail_, &NavigationRail::destinationSelected, this, &WindowsShell::setRailIndex);

    // These callbacks use the widgets built above, and some use controller_, which is assigned
    // only once the controller's constructor has returned. The controller must therefore not call
    // those while it is being constructed.
    ShellController::View view;
    // Index 1 is the spinner page: buildMiddlePane adds the list first, the spinner second and the
    // error label third. Reordering them there breaks this call.
    view.showLoading = [this] { listStates_->setCurrentIndex(1); };
    view.showError = [this](const QString& error) {
        error_->setText(error);
        listStates_->setCurrentWidget(error_);
    };
    view.showRows = [this](const QList<ConversationItem>& rows) {
        list_->setItems(rows);
        listStates_->setCurrentWidget(list_);
    };
    view.selectionChanged = [this] { list_->setSelectedId(controller_->selectedId()); };
    view.nothingToOpen = [this] { controller_->createBlankConversation(); };
    // Creating a conversation returns the user to the list, whichever destination was open;
    // setRailIndex does nothing if it already shows.
    view.created = [this] { setRailIndex(kRailConversations); };
    view.syncBusy = [this](bool running) { syncButton_->setBusy(running); };
    view.announceDeletes = true;
    controller_ = new ShellController(this, container_, hooks_, chatHost_, std::move(view));

    if (container_)
        container_->onInvalidated(syncModeProvider, this, [this](const QString&) { refreshSyncMode(); });
    // The rail gets its destinations here for the first time, because the second one depends on
    // the mode that the controller reports.
    refreshSyncMode();
    controller_->rebuildChatPane();
    refreshMiddle();
    controller_->start();
}

WindowsShell::~WindowsShell() = default;

// Runs before the controller exists. The handlers set here reach controller_ only when they fire,
// so nothing in this method may trigger them or call isCloudMode.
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
    // The mode is read at each click, not when connecting, so the button follows a later mode
    // change: cloud mode starts a sync at once, the other mode only opens the pairing page.
    connect(syncButton_, &QAbstractButton::clicked, this, [this] {
        if (isCloudMode())
            oneTapSync();
        else
            setRailIndex(kRailSync);
    });
    connect(importButton_, &QAbstractButton::clicked, this, &WindowsShell::showImport);
    connect(newButton_, &QAbstractButton::clicked, this, [this] { createConversation(); });

    // A widget of its own around the field lets refreshMiddle hide the field together with its
    // margins.
    searchRow_ = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchRow_);
    searchLayout->setContentsMargins(12, 0, 12, 8);
    search_ = new ui::TextField;
    search_->setLeadingIcon(ui::Icon::search);
    search_->setPlaceholder(QStringLiteral("搜索会话…"));
    search_->lineEdit()->setClearButtonEnabled(true);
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
    // The tasks of these two are dropped; the work goes on without a waiter. The two batch
    // callbacks below return theirs, so the list can wait for the end.
    callbacks.onSelect = [this](const ConversationItem& item) { switchConversation(item.id); };
    callbacks.onAction = [this](const ConversationItem& item, const QString& key) { runAction(item, key); };
    callbacks.onBatchDelete = [this](QStringList ids) { return batchDeleteConversations(std::move(ids)); };
    callbacks.onBatchExport = [this](QStringList ids) { return batchExportConversations(std::move(ids)); };
    // jump_ is still null here, since it is created further down from list_'s scroll bar. The list
    // must not report a change before then.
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
    // The spinner shows until the controller reports rows or an error through the View.
    listStates_->setCurrentIndex(1);
    middle_->addWidget(listPage_);
    jump_
        = new ui::ScrollToBottomButton(list_->scrollBar(), ui::ScrollJumpDirection::both, 120, 16, listPage_);
    // Installed only after jump_ exists, because the filter places jump_ on each resize or show of
    // this page.
    listPage_->installEventFilter(this);

    // The search, panel and settings pages start as empty layouts. refreshMiddle puts one widget
    // into each, and middleBody relies on that widget being the first item.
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
    // jump_ is a child of the list page but in no layout, so it is fitted to the page by hand and
    // raised above the list states. The event is not consumed and goes on to the page.
    if (watched == listPage_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        jump_->setGeometry(listPage_->rect());
        jump_->raise();
    }
    if (watched == search_->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape is taken only while there is text to clear. In an empty field it passes on, so
        // that others can still react to it.
        if (key->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
            search_->setText({});
            return true;
        }
        // Moves from the field into the list, but only while the list page shows; over search
        // results the field keeps the key.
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
        // The search row is hidden on the other destinations, so the conversations come back
        // first. Selecting the old text lets the next typing replace it.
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

bool WindowsShell::isCloudMode() const
{
    return controller_->isCloudMode();
}

// For the list page this is the current state: list, spinner or error label. For the others it is
// the first widget in the page's layout, or the page itself while nothing has been put in it.
QWidget* WindowsShell::middleBody() const
{
    QWidget* page = middle_->currentWidget();
    if (page == listPage_)
        return listStates_->currentWidget();
    if (page && page->layout() && page->layout()->count() > 0)
        return page->layout()->itemAt(0)->widget();
    return page;
}

// Gives text only when the body itself is a QLabel; a label nested inside a panel does not count,
// and the result is then empty.
QString WindowsShell::middleMessage() const
{
    if (auto* label = qobject_cast<QLabel*>(middleBody()))
        return label->text();
    return {};
}

QString WindowsShell::selectedId() const
{
    return controller_->selectedId();
}

bool WindowsShell::isSyncing() const
{
    return controller_->isSyncing();
}

QString WindowsShell::chatPaneKey() const
{
    return controller_->chatPaneKey();
}

QWidget* WindowsShell::chatPane() const
{
    return controller_->chatPane();
}

// This and the operations below hand over to the controller. The task is returned without being
// awaited, and by-value arguments are moved on, so the caller's own strings need not outlive the
// call.
QCoro::Task<void> WindowsShell::switchConversation(QString id)
{
    return controller_->switchConversation(std::move(id));
}

QCoro::Task<void> WindowsShell::createConversation()
{
    return controller_->createConversation();
}

QCoro::Task<void> WindowsShell::createBlankConversation()
{
    return controller_->createBlankConversation();
}

void WindowsShell::jumpToMessage(const QString& conversationId, const QString& messageId)
{
    controller_->jumpToMessage(conversationId, messageId);
}

QCoro::Task<void> WindowsShell::runAction(ConversationItem item, QString key)
{
    return controller_->runAction(std::move(item), std::move(key));
}

QCoro::Task<void> WindowsShell::batchDeleteConversations(QStringList ids)
{
    return controller_->batchDeleteConversations(std::move(ids));
}

QCoro::Task<void> WindowsShell::batchExportConversations(QStringList ids)
{
    return controller_->batchExportConversations(std::move(ids));
}

QCoro::Task<void> WindowsShell::oneTapSync()
{
    return controller_->oneTapSync();
}

void WindowsShell::showImport()
{
    controller_->showImport();
}

void WindowsShell::showExport(const QString& conversationId)
{
    controller_->showExport(conversationId);
}

// ---- rail, header and middle pane ---------------------------------------------------------

void WindowsShell::setRailIndex(int index)
{
    if (index < kRailConversations || index > kRailSettings || index == railIndex_)
        return;
    // Stored before the rail is told: should the rail answer with destinationSelected, the check
    // above ends the round trip.
    railIndex_ = index;
    rail_->setCurrentIndex(index);
    refreshMiddle();
    if (index == kRailSync) {
        const bool cloud = isCloudMode();
        if (!(cloud ? hooks_.cloudPanel : hooks_.pairingPanel))
            controller_->standIn(cloud ? QStringLiteral("云同步") : QStringLiteral("设备配对"));
    }
}

// Called at start and whenever the sync mode provider is invalidated. The destinations are
// replaced as a whole, so the current index is set again afterwards. The closing refreshMiddle
// swaps an open sync panel for the one of the new mode.
void WindowsShell::refreshSyncMode()
{
    const bool cloud = isCloudMode();
    rail_->setDestinations({
        { ui::Icon::chat, ui::Icon::chat, QStringLiteral("会话") },
        cloud ? NavigationRail::Destination { ui::Icon::cloud, ui::Icon::cloud, QStringLiteral("云同步") }
              : NavigationRail::Destination { ui::Icon::linkOff, ui::Icon::link, QStringLiteral("配对") },
        { ui::Icon::settings, ui::Icon::settings, QStringLiteral("设置") },
    });
    rail_->setCurrentIndex(railIndex_);
    syncButton_->setIcon(cloud ? ui::Icon::sync : ui::Icon::link);
    syncButton_->setToolTip(cloud ? QStringLiteral("一键同步") : QStringLiteral("配对"));
    syncButton_->setAccessibleName(syncButton_->toolTip());
    refreshMiddle();
}

void WindowsShell::refreshMiddle()
{
    if (!middle_)
        return;
    const bool cloud = isCloudMode();
    // The middle entry is blank because the sync title depends on the mode and is chosen below;
    // this array is built only once.
    static const QString titles[] = { QStringLiteral("会话"), QString(), QStringLiteral("设置") };
    title_->setText(railIndex_ == kRailSync ? (cloud ? QStringLiteral("云同步") : QStringLiteral("配对"))
                                            : titles[railIndex_]);
    const bool conversations = railIndex_ == kRailConversations;
    syncButton_->setVisible(conversations);
    importButton_->setVisible(conversations);
    newButton_->setVisible(conversations);
    searchRow_->setVisible(conversations);

    QWidget* page = listPage_;
    // The query counts only on the conversations destination. Going to the settings and back
    // leaves searchShownFor_ equal to searchQuery_, so the same results view returns unchanged.
    if (conversations && !searchQuery_.isEmpty()) {
        QLayout* shownLayout = searchPage_->layout();
        QWidget* shown = shownLayout->count() > 0 ? shownLayout->itemAt(0)->widget() : nullptr;
        // A results view that takes a new query keeps its open cards; others are rebuilt.
        if (searchShownFor_ != searchQuery_ && !searchShownFor_.isEmpty() && shown
            && shown->metaObject()->indexOfMethod("setQuery(QString)") >= 0
            && QMetaObject::invokeMethod(shown, "setQuery", Q_ARG(QString, searchQuery_)))
            searchShownFor_ = searchQuery_;
        // Still different after the attempt above: no query was shown before, or the view has no
        // setQuery(QString), or the call failed. Typing "ab" builds a view; going on to "abc"
        // updates it in place if it has setQuery, else replaces it.
        if (searchShownFor_ != searchQuery_) {
            searchShownFor_ = searchQuery_;
            QLayout* layout = searchPage_->layout();
            // takeAt hands over the layout item, and deleting an item does not delete its widget.
            // Both are deleted, the widget first because it is reached through the item.
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            // The view keeps this callback, so it holds a QPointer: a jump reported after the
            // shell is gone does nothing.
            QPointer<WindowsShell> self(this);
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
    } else if (railIndex_ == kRailSync) {
        const int kind = cloud ? 1 : 0;
        // Starts at -1, so the first visit builds the panel. In cloud mode kind is 1 and later
        // visits keep the panel with its state; after a switch to pairing, kind 0 no longer
        // matches and the panel is rebuilt, at once if it is open, otherwise on the next visit.
        if (panelBuiltFor_ != kind) {
            panelBuiltFor_ = kind;
            QLayout* layout = panelPage_->layout();
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            const auto& hook = cloud ? hooks_.cloudPanel : hooks_.pairingPanel;
            layout->addWidget(hook
                    ? hook(panelPage_)
                    : ShellController::makePlaceholder(
                        cloud ? QStringLiteral("云同步面板暂未开放") : QStringLiteral("设备配对暂未开放"),
                        panelPage_));
        }
        page = panelPage_;
    } else if (railIndex_ == kRailSettings) {
        QLayout* layout = settingsPage_->layout();
        // Built on the first visit and kept from then on; a mode change does not rebuild it.
        if (layout->count() == 0) {
            const auto& hook = hooks_.settingsPage;
            layout->addWidget(hook
                    ? hook(settingsPage_)
                    : ShellController::makePlaceholder(QStringLiteral("全局设置暂未开放"), settingsPage_));
        }
        page = settingsPage_;
    }
    if (page != listPage_) {
        // The list leaves the screen: its selection goes with it.
        list_->clearSelection();
        jump_->setController(nullptr);
    } else if (jump_->controller() != list_->scrollBar()) {
        // refreshMiddle also runs while the list stays in view, so the scroll bar is handed back
        // only if another page had taken it away.
        jump_->setController(list_->scrollBar());
    }
    // The switch comes last, when the chosen page already has its content.
    middle_->setCurrentWidget(page);
}

// The query is kept trimmed and in lower case, so changing "Foo" to " foo" refreshes nothing, and
// a field of spaces counts as empty and brings the list back.
void WindowsShell::setSearchText(const QString& text)
{
    const QString query = text.trimmed().toLower();
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    // Forgetting the shown query makes the next search build a fresh view: "foo", an empty field,
    // then "foo" again does not bring back the old results.
    if (query.isEmpty())
        searchShownFor_.clear();
    refreshMiddle();
}
