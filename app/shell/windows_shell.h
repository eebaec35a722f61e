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
class NavigationRail;
class QLabel;
class ShellController;
class QStackedLayout;

namespace di {
class ProviderContainer;
}
namespace ui {
class IconButton;
class Label;
class ScrollToBottomButton;
class Spinner;
class TextField;
} // namespace ui

// The desktop shell, the app's one page: the navigation rail ("会话", "配对" or "云同步",
// "设置"), the 280 px middle pane (the conversation list with its header buttons and search
// field, or the sync panel, or the settings page) and the chat pane of the open conversation.
// It keeps which conversation is open and runs every conversation-level action; it stores
// nothing itself. Screens built elsewhere come in through ShellHooks.
class WindowsShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int middleWidth = 280;

    // Without a container it shows an empty list; `hooks` bring the screens built elsewhere.
    WindowsShell(di::ProviderContainer* container, ShellHooks hooks, QWidget* parent = nullptr);
    ~WindowsShell() override;

    int railIndex() const { return railIndex_; }
    void setRailIndex(int index);
    // The open conversation; empty while none is.
    QString selectedId() const;
    QString searchQuery() const { return searchQuery_; }
    bool isCloudMode() const;
    bool isSyncing() const;
    // The chat pane's identity: the open id, "-", and the message it was opened at.
    QString chatPaneKey() const;

    NavigationRail* rail() const { return rail_; }
    ConversationListContent* conversationList() const { return list_; }
    ui::ScrollToBottomButton* scrollJumpButton() const { return jump_; }
    ui::TextField* searchField() const { return search_; }
    ui::Label* middleTitle() const { return title_; }
    ui::IconButton* syncButton() const { return syncButton_; }
    ui::IconButton* importButton() const { return importButton_; }
    ui::IconButton* newButton() const { return newButton_; }
    // What the middle pane and the chat pane show right now.
    QWidget* middleBody() const;
    QWidget* chatPane() const;
    QString middleMessage() const;

    // The shell's operations; callers start them and need not wait.
    QCoro::Task<void> switchConversation(QString id);
    QCoro::Task<void> createConversation();
    QCoro::Task<void> createBlankConversation();
    void jumpToMessage(const QString& conversationId, const QString& messageId);
    QCoro::Task<void> runAction(ConversationItem item, QString key);
    QCoro::Task<void> batchDeleteConversations(QStringList ids);
    QCoro::Task<void> batchExportConversations(QStringList ids);
    QCoro::Task<void> oneTapSync();
    void showImport();
    void showExport(const QString& conversationId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildMiddlePane(QWidget* pane);
    void refreshSyncMode();
    void refreshMiddle();
    void setSearchText(const QString& text);

    QPointer<di::ProviderContainer> container_;
    ShellHooks hooks_;
    // The list, the open conversation and the conversation actions.
    ShellController* controller_ = nullptr;

    int railIndex_ = 0;
    QString searchQuery_;
    bool multiSelect_ = false;

    NavigationRail* rail_;
    ui::Label* title_ = nullptr;
    ui::IconButton* syncButton_ = nullptr;
    ui::IconButton* importButton_ = nullptr;
    ui::IconButton* newButton_ = nullptr;
    ui::TextField* search_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QStackedLayout* middle_ = nullptr;
    QWidget* listPage_ = nullptr;
    QStackedLayout* listStates_ = nullptr;
    ConversationListContent* list_ = nullptr;
    ui::Spinner* spinner_ = nullptr;
    ui::Label* error_ = nullptr;
    ui::ScrollToBottomButton* jump_ = nullptr;
    QWidget* searchPage_ = nullptr;
    QWidget* panelPage_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    QWidget* chatHost_ = nullptr;
    QString searchShownFor_;
    int panelBuiltFor_ = -1; // 0 pairing, 1 cloud
};
