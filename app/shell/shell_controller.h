#pragma once

#include "data/models/conversation.h"
#include "shell/conversation_list/conversation_item.h"
#include "shell/shell_hooks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
template <class T> class LiveValue;

namespace di {
class ProviderContainer;
}

// What both shells (desktop and narrow) do with the conversations, whatever their layout: watch
// the stored list, keep which conversation is open and its chat pane, pick one at start-up, and
// run the conversation-level actions (switch, create, pin, rename, delete, export, one-tap
// sync). It stores nothing itself; the shell shows what it reports through its View.
class ShellController : public QObject {
    Q_OBJECT
public:
    struct View {
        // The stored list is read for the first time / could not be read (the words why) / is
        // here (the rows, in order).
        std::function<void()> showLoading;
        std::function<void(const QString& error)> showError;
        std::function<void(const QList<ConversationItem>& rows)> showRows;
        // The open conversation changed (selectedId(), empty for none); the chat pane follows.
        std::function<void()> selectionChanged;
        // Start-up found nothing to open.
        std::function<void()> nothingToOpen;
        // A conversation was just created and is about to open.
        std::function<void()> created;
        // The one-tap sync started (true) or ended.
        std::function<void(bool running)> syncBusy;
        // A deletion ends in a toast saying what went.
        bool announceDeletes = false;
    };

    // `shell` hosts the toasts and dialogs; the chat pane goes into `chatHost`'s layout.
    ShellController(
        QWidget* shell, di::ProviderContainer* container, ShellHooks hooks, QWidget* chatHost, View view);
    ~ShellController() override;

    // Reads the stored list and follows it from now on.
    void start();

    di::ProviderContainer* container() const { return container_; }
    const QList<Conversation>& conversations() const { return conversations_; }
    QString selectedId() const { return selectedId_; }
    bool isSyncing() const { return syncing_; }
    bool isCloudMode() const;
    // The chat pane's identity: the open id, "-", and the message it was opened at.
    QString chatPaneKey() const { return chatKey_; }
    QWidget* chatPane() const { return chatPane_; }

    void select(const QString& id);
    void jumpToMessage(const QString& conversationId, const QString& messageId);
    void rebuildChatPane();

    QCoro::Task<void> switchConversation(QString id);
    QCoro::Task<void> createConversation();
    QCoro::Task<void> createBlankConversation();
    QCoro::Task<void> runAction(ConversationItem item, QString key);
    QCoro::Task<void> batchDeleteConversations(QStringList ids);
    QCoro::Task<void> batchExportConversations(QStringList ids);
    QCoro::Task<void> oneTapSync();
    void showImport();
    void showExport(const QString& conversationId);
    // A toast saying `function` is not available yet.
    void standIn(const QString& function);

    // The message search results for `query` in `parent`, a hit opening its conversation at the
    // message through `open`; a placeholder while search is not wired.
    QWidget* makeSearchResults(const QString& query,
        std::function<void(const QString& conversationId, const QString& messageId)> open, QWidget* parent);
    // Grey centred words in an empty pane.
    static QWidget* makePlaceholder(const QString& text, QWidget* parent);

private:
    void watchConversations();
    void refreshConversations();
    void runStartupSelection();

    QPointer<QWidget> shell_;
    QPointer<di::ProviderContainer> container_;
    ShellHooks hooks_;
    QWidget* chatHost_;
    View view_;

    std::shared_ptr<LiveValue<QList<Conversation>>> live_;
    QMetaObject::Connection liveConnection_;
    QList<Conversation> conversations_;
    bool loaded_ = false;
    QString selectedId_;
    bool syncing_ = false;
    bool firstSelectionDone_ = false;
    QString jumpConversationId_;
    QString jumpMessageId_;
    QString chatKey_;
    QPointer<QWidget> chatPane_;
};
