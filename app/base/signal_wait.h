#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QTimer;

// One wait for a signal, shared by its coroutine and the calls that end it: the signal, the
// object's end, the limit's timer and the end of the process. UI thread only.
class SignalWaitState {
public:
    SignalWaitState();
    ~SignalWaitState();
    SignalWaitState(const SignalWaitState&) = delete;
    SignalWaitState& operator=(const SignalWaitState&) = delete;

    // Watches `object`'s end and the limit, and the end of the process; `signal` is the
    // connection to the awaited signal, made by the caller.
    static void arm(const std::shared_ptr<SignalWaitState>& state, QObject* object,
        std::optional<std::chrono::milliseconds> limit);
    void setSignal(QMetaObject::Connection connection) { signal_ = connection; }
    // The signal came (true) or will not (false): the waiter resumes from the event loop.
    static void settle(const std::weak_ptr<SignalWaitState>& weak, bool came);

    struct Awaiter {
        std::shared_ptr<SignalWaitState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter_ = handle; }
        // True when the signal came; throws ProcessEnding when the end of the process ended it.
        bool await_resume() const;
    };

private:
    void disconnectAll();
    void resume(bool cut);

    QMetaObject::Connection signal_;
    QMetaObject::Connection destroyed_;
    std::unique_ptr<QTimer> timer_;
    std::coroutine_handle<> waiter_;
    quint64 ticket_ = 0;
    std::optional<bool> came_;
    bool cut_ = false;
};

// Waits until `object` emits `signal`, is destroyed, or `limit` has passed: true when the signal
// came. The coroutine resumes from the event loop, never inside the emitter; at the end of the
// process a wait still pending ends without the loop and throws ProcessEnding.
template <class Object, class Signal>
QCoro::Task<bool> signalWait(
    Object* object, Signal signal, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    const auto state = std::make_shared<SignalWaitState>();
    const std::weak_ptr<SignalWaitState> weak = state;
    state->setSignal(
        QObject::connect(object, signal, object, [weak] { SignalWaitState::settle(weak, true); }));
    SignalWaitState::arm(state, object, limit);
    // A named awaiter, not a temporary: GCC 12 may destroy a temporary awaiter twice.
    SignalWaitState::Awaiter waiting { state };
    const bool came = co_await waiting;
    co_return came;
}
