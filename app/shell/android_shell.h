#pragma once

#include "data/models/conversation.h"
#include "shell/conversation_list/conversation_item.h"
#include "shell/shell_hooks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class ConversationListContent;
class QAbstractButton;
class QStackedLayout;
class ShellController;

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class IconButton;
class Label;
class ListRow;
class ScrollToBottomButton;
class TextField;
} // namespace ui

// The narrow layout's one page: an app bar (menu, the open conversation's title, and the
// one-tap sync or pairing button), the chat pane as the body, and a drawer from the left with
// the conversation list and its search, the import and settings entries and the balance. It
// keeps which conversation is open and runs the same conversation-level actions as the
// desktop shell; choosing a conversation closes the drawer.
class AndroidShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int drawerMaxWidth = 320;

    // Without a container it shows an empty list; `hooks` bring the screens built elsewhere.
    AndroidShell(di::ProviderContainer* container, ShellHooks hooks, QWidget* parent = nullptr);
    ~AndroidShell() override;

    QString selectedId() const;
    QString searchQuery() const { return searchQuery_; }
    bool isCloudMode() const;
    bool isSyncing() const;
    QString chatPaneKey() const;
    // The app bar's title: the open conversation's title, or "Morrowick".
    QString selectedTitle() const;

    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

    QAbstractButton* menuButton() const { return menu_; }
    ui::Label* appBarTitle() const { return title_; }
    ui::IconButton* syncButton() const { return syncButton_; }
    QWidget* drawer() const { return drawer_; }
    ui::IconButton* newButton() const { return newButton_; }
    ui::Button* conversationsButton() const { return conversationsButton_; }
    ui::Button* pairingButton() const { return pairingButton_; }
    ui::ListRow* importTile() const { return importTile_; }
    ui::ListRow* settingsTile() const { return settingsTile_; }
    ConversationListContent* conversationList() const { return list_; }
    ui::ScrollToBottomButton* scrollJumpButton() const { return jump_; }
    ui::TextField* searchField() const { return search_; }
    // What the drawer's middle shows right now (the list, a spinner, an error, the results).
    QWidget* drawerBody() const;
    QWidget* chatPane() const;

    // The shell's operations; callers start them and need not wait.
    QCoro::Task<void> switchConversation(QString id);
    QCoro::Task<void> createConversation();
    void jumpToMessage(const QString& conversationId, const QString& messageId);
    QCoro::Task<void> runConversationAction(ConversationItem item, QString key);
    QCoro::Task<void> batchDeleteConversations(QStringList ids);
    QCoro::Task<void> batchExportConversations(QStringList ids);
    QCoro::Task<void> oneTapSync();
    void showImport();
    void showExport(const QString& conversationId);
    void showPairing();
    void showGlobalSettings();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildAppBar();
    void buildDrawer();
    void placeDrawer();
    void refreshTitle();
    void refreshSyncMode();
    void refreshDrawerBody();
    void setSearchText(const QString& text);

    QPointer<di::ProviderContainer> container_;
    ShellHooks hooks_;
    // The list, the open conversation and the conversation actions.
    ShellController* controller_ = nullptr;

    QString searchQuery_;
    bool multiSelect_ = false;

    QAbstractButton* menu_ = nullptr;
    ui::Label* title_ = nullptr;
    ui::IconButton* syncButton_ = nullptr;
    QWidget* chatHost_ = nullptr;

    QWidget* scrim_ = nullptr;
    QWidget* drawer_ = nullptr;
    ui::IconButton* newButton_ = nullptr;
    ui::Button* conversationsButton_ = nullptr;
    ui::Button* pairingButton_ = nullptr;
    ui::TextField* search_ = nullptr;
    QStackedLayout* drawerStates_ = nullptr;
    QWidget* listPage_ = nullptr;
    QStackedLayout* listStates_ = nullptr;
    ConversationListContent* list_ = nullptr;
    ui::Label* error_ = nullptr;
    ui::ScrollToBottomButton* jump_ = nullptr;
    QWidget* searchPage_ = nullptr;
    QString searchShownFor_;
    ui::ListRow* importTile_ = nullptr;
    ui::ListRow* settingsTile_ = nullptr;
};
