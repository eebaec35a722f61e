#pragma once

#include "state/chat_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>

class ChatController;

// What the chat screen asks of its conversation's sender: the state to draw and the actions of
// the composer and the banners. The app binds it to the conversation's ChatController; tests
// put a scripted one in its place.
class ChatScreenPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const ChatState& state() const = 0;
    // Completes when the send has ended; ordinary failures end up in state().error.
    virtual QCoro::Task<void> send(QString text, QStringList attachmentPaths, bool webSearch, bool thinking) = 0;
    virtual void stopGenerating() = 0;
    virtual void toggleThinking() = 0;
    virtual void toggleSearch() = 0;
    virtual void clearNotice() = 0;

    // The port over a conversation's controller; holding it keeps the controller alive.
    static std::shared_ptr<ChatScreenPort> over(std::shared_ptr<ChatController> controller);

Q_SIGNALS:
    void stateChanged();
};
