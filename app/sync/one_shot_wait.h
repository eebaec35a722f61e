#pragma once

#include "base/exit_waits.h"
#include "sync/wait_cancelled.h"

#include <QtGlobal>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A wait that ends once, with a value; later ends change nothing. The waiting coroutine resumes
// from the event loop, never inside the caller of finish(), so whatever that caller does next
// (showing the next question, reporting the next state) comes first. At the end of the process
// it resumes without the loop: with its value when it has one, else cancelled.
template <class T> class OneShotWait {
public:
    OneShotWait() = default;
    ~OneShotWait() { ExitWaits::drop(ticket_); }
    OneShotWait(const OneShotWait&) = delete;
    OneShotWait& operator=(const OneShotWait&) = delete;

    bool isFinished() const { return value_.has_value() || cancelled_; }

    void finish(T value)
    {
        if (isFinished())
            return;
        value_.emplace(std::move(value));
        ExitWaits::drop(std::exchange(ticket_, 0));
        if (!handle_)
            return;
        const std::coroutine_handle<> handle = std::exchange(handle_, {});
        ExitWaits::post([handle] { handle.resume(); });
    }

    // Ends the wait without a value because its owner goes: the waiting coroutine resumes at
    // once, inside this call (the event loop may never run again), and its co_await throws
    // WaitCancelled. Call it where nothing of the caller is used after the call.
    void cancel()
    {
        if (isFinished())
            return;
        cancelled_ = true;
        ExitWaits::drop(std::exchange(ticket_, 0));
        if (const std::coroutine_handle<> handle = std::exchange(handle_, {}))
            handle.resume();
    }

    // Awaits the wait. It only points at the shared wait, so copies of it (GCC may copy an
    // awaiter handed over by reference) all resume the same coroutine. Keep it a named local:
    // GCC 12 may destroy a temporary awaiter twice.
    struct Awaiter {
        std::shared_ptr<OneShotWait> wait;
        bool await_ready() const noexcept
        {
            // The process is ending: nobody will give the answer any more.
            if (ExitWaits::ending() && !wait->isFinished())
                wait->cancelled_ = true;
            return wait->isFinished();
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wait->handle_ = handle;
            // Held by the waiting frame until it resumes, so the pointer outlives the ticket.
            OneShotWait* pending = wait.get();
            wait->ticket_ = ExitWaits::add([pending] { pending->cancel(); });
        }
        T await_resume() const
        {
            if (!wait->value_)
                throw WaitCancelled();
            return *wait->value_;
        }
    };

private:
    std::optional<T> value_;
    bool cancelled_ = false;
    std::coroutine_handle<> handle_;
    quint64 ticket_ = 0;
};
