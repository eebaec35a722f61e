#pragma once

#include <coroutine>
#include <vector>

// The end of one job in a queue of turns: completes once, and awaiting it after completion does
// not suspend. UI thread only.
class TurnSignal {
public:
    void complete();

    struct Awaiter {
        TurnSignal* signal;
        bool await_ready() const noexcept { return !signal || signal->completed_; }
        void await_suspend(std::coroutine_handle<> handle) { signal->waiters_.push_back(handle); }
        void await_resume() const noexcept { }
    };

private:
    bool completed_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};
