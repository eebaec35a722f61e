#pragma once

#include "data/models/chat_message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace di {
class ProviderContainer;
}
class ChatScreenPort;

// What the chat screen does with single messages and with a selection of them: copy, anchor
// toggle, delete, recall, and the multi-select mode with range selection, select all, copy
// and delete of the selection. Every change goes through the conversation's controller or the
// message store; the list shows the result through the message stream. Lives as long as its
// screen; every flow checks that the screen is still shown after each wait.
class MessageActions : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The messages the screen renders now, oldest first.
        std::function<QList<ChatMessage>()> window;
        // A recall succeeded: the withdrawn text goes back into the composer.
        std::function<void(const QString& content)> recalled;
    };

    MessageActions(
        QWidget* screen, di::ProviderContainer* container, std::shared_ptr<ChatScreenPort> port, Hooks hooks);

    // Selected ids in the order they were selected; multi-select is on while not empty.
    const QStringList& selection() const { return selection_; }
    bool isSelecting() const { return !selection_.isEmpty(); }
    bool isSelected(const QString& id) const { return selected_.contains(id); }

    // Adds the message to the selection, or removes it when it is there.
    void toggleSelection(const ChatMessage& message);
    // From the first selected message of the window (counted from the top) to this one.
    void selectRangeTo(const ChatMessage& message);
    void selectAll();
    void clearSelection();
    void copySelected();
    QCoro::Task<void> confirmDeleteSelected();

    void copyMessage(const ChatMessage& message);
    QCoro::Task<void> togglePin(ChatMessage message);
    QCoro::Task<void> confirmDeleteSingle(ChatMessage message);
    QCoro::Task<void> confirmRecall(ChatMessage message);

    // One red bullet line of the recall dialog.
    static QWidget* recallBullet(const QString& text);

Q_SIGNALS:
    void selectionChanged();

private:
    void add(const QString& id);

    QPointer<QWidget> screen_;
    di::ProviderContainer* container_;
    std::shared_ptr<ChatScreenPort> port_;
    Hooks hooks_;
    QStringList selection_;
    QSet<QString> selected_;
};
