#pragma once

#include <functional>

class AiChunkStream;

// The stop handle of one send, owned by the chat controller and handed to the runner. Cancelling
// drops the reply stream being read at once (also while the service is still silent) and wakes
// the runner's wait, so a stop never has to wait for the next piece of the reply.
class ChatCancelToken {
public:
    bool isCancelled() const { return m_cancelled; }

    // Does nothing the second time. Otherwise marks the token, takes the stream and the on-cancel
    // action out of it, cancels the stream and runs the action.
    void cancel();

    // The stream being read, or nullptr; the runner owns it.
    void setSubscription(AiChunkStream* stream) { m_subscription = stream; }
    AiChunkStream* subscription() const { return m_subscription; }
    void setOnCancel(std::function<void()> action) { m_onCancel = std::move(action); }
    // Forgets the stream and the action (the attempt's wait is over).
    void clearSubscription();

private:
    bool m_cancelled = false;
    AiChunkStream* m_subscription = nullptr;
    std::function<void()> m_onCancel;
};
