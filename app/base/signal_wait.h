#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

// Waits for the next emission of a signal, resumed from the event loop, or until `timeout` (when
// not negative) has passed; yields whether the signal came. Emissions queued together resume the
// wait once, and a delivery still queued when the wait ended, or when the waiting coroutine went,
// reaches nothing of it (QCoro's own signal awaiter is resumed by each queued delivery, the
// later ones touching a wait that is over). Await it as a named local, moved.
template <class Sender, class Signal> class SignalWait {
public:
    SignalWait(
        Sender* sender, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
        : sender_(sender)
        , signal_(signal)
        , timeout_(timeout)
    {
    }
    SignalWait(SignalWait&& other) noexcept
        : sender_(other.sender_)
        , signal_(other.signal_)
        , timeout_(other.timeout_)
        , state_(std::move(other.state_))
    {
    }
    ~SignalWait()
    {
        if (state_) // not moved from
            state_->end();
    }
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;
    SignalWait& operator=(SignalWait&&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        std::shared_ptr<State> state = state_;
        state->connection = QObject::connect(
            sender_, signal_, sender_, [state, waiting](auto&&...) { state->finish(waiting, true); },
            Qt::QueuedConnection);
        if (timeout_.count() >= 0) {
            state->timer = new QTimer();
            state->timer->setSingleShot(true);
            QObject::connect(state->timer, &QTimer::timeout, state->timer,
                [state, waiting] { state->finish(waiting, false); });
            state->timer->start(timeout_);
        }
    }
    bool await_resume() const noexcept { return state_->fired; }

private:
    struct State {
        bool done = false;
        bool fired = false;
        QMetaObject::Connection connection;
        QTimer* timer = nullptr;

        void finish(std::coroutine_handle<> waiting, bool signalled)
        {
            if (done)
                return;
            fired = signalled;
            end();
            waiting.resume();
        }
        void end()
        {
            done = true;
            QObject::disconnect(connection);
            if (timer) {
                timer->stop();
                timer->deleteLater();
                timer = nullptr;
            }
        }
    };

    Sender* sender_;
    Signal signal_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
