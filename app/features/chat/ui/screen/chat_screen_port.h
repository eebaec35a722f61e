#pragma once

#include "features/chat/application/chat_controller.h"
#include "features/chat/application/chat_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

// What the chat screen asks of its conversation's sender: the state to draw and the actions of
// the composer and the banners. The app binds it to the conversation's ChatController; tests
// put a scripted one in its place.
class ChatScreenPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const ChatState& state() const = 0;
    // Completes when the send has ended; ordinary failures end up in state().error.
    virtual QCoro::Task<void> send(QString text, QStringList attachmentPaths, bool webSearch, bool thinking)
        = 0;
    virtual void stopGenerating() = 0;
    virtual void toggleThinking() = 0;
    virtual void toggleSearch() = 0;
    virtual void clearNotice() = 0;
    // Deleting and recalling messages; a failure ends up in state().error. A port without a
    // controller deletes nothing.
    virtual QCoro::Task<int> deleteMessages(QStringList messageIds);
    virtual QCoro::Task<bool> deleteSingleMessage(QString messageId);
    virtual QCoro::Task<std::optional<RecallResult>> recall(QString messageId);
    // The question of the conversation's last send when that send failed and it is still
    // unanswered (ChatController::failedQuestion); a port without a controller has none.
    virtual QCoro::Task<std::optional<ChatMessage>> failedQuestion();

    // The port over a conversation's controller; holding it keeps the controller alive.
    static std::shared_ptr<ChatScreenPort> over(std::shared_ptr<ChatController> controller);

Q_SIGNALS:
    void stateChanged();
};
