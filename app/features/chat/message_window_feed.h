#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "data/models/message_window.h"

#include <QString>

#include <memory>
#include <optional>

class MessageStore;
class MessageWindowWatch;

// The newest messages of one conversation for a chat list, as a LiveValue that follows the
// store: loading at first, then each window read, again after every change of the
// conversation. It reads nothing until a holder says what it wants (setRequest), and only that
// many messages, however long the conversation is.
class MessageWindowFeed : public LiveValue<MessageWindow> {
public:
    MessageWindowFeed();
    ~MessageWindowFeed() override;

    // The window to read from now on; the current value stays until the new one is read.
    void setRequest(MessageWindowRequest request);
    const std::optional<MessageWindowRequest>& request() const { return request_; }
    // Reads the window again now (a change the store may not have announced).
    void reload();

    // The store is open: from now on requests are read from it.
    void attach(std::shared_ptr<MessageStore> store, QString conversationId);

private:
    void startWatch();

    std::optional<MessageWindowRequest> request_;
    std::shared_ptr<MessageStore> store_;
    QString conversationId_;
    MessageWindowWatch* watch_ = nullptr;
};

// By conversation id: the feed of its newest messages for the chat screen. Entries go when
// their last holder lets go; a rebuilt message store drops them (the holder reads a new one).
extern const di::Family<MessageWindowFeed> messageWindowProvider;
