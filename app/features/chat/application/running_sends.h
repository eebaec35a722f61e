#pragma once

#include <chrono>
#include <memory>

class ChatCancelToken;

// Every chat send that has not ended yet, in any conversation, single or group. Quitting stops
// them all and waits until each has stored what had arrived, as a stop does, before the program
// goes.
namespace RunningSends {

// Held by a send from its start to its end; the send counts as running while it is alive.
class Entry {
public:
    explicit Entry(std::shared_ptr<ChatCancelToken> token);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    std::shared_ptr<ChatCancelToken> token_;
};

int count();

// Cancels every running send, then runs the calling thread's events until none is left or
// `limit` has passed; true when none is left.
bool stopAll(std::chrono::milliseconds limit);

} // namespace RunningSends
