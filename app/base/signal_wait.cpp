/*
 * Lets a coroutine wait until a signal comes, the watched object is destroyed, a time limit passes
 * or the process ends. settle() records the first outcome and posts the resumption, while the exit
 * ticket resumes the waiter directly with cut_ set. Either way the connections and timer are
 * stopped before the coroutine runs on.
 */
#include "base/signal_wait.h"

#include "base/exit_waits.h"

#include <QTimer>

#include <utility>

SignalWaitState::SignalWaitState() = default;

SignalWaitState::~SignalWaitState()
{
    disconnectAll();
}

void SignalWaitState::arm(const std::shared_ptr<SignalWaitState>& state, QObject* object,
    std::optional<std::chrono::milliseconds> limit)
{
    // Weak, so the callbacks do not keep an abandoned wait alive.
    const std::weak_ptr<SignalWaitState> weak = state;
    state->destroyed_ = QObject::connect(object, &QObject::destroyed, [weak] { settle(weak, false); });
    if (limit) {
        state->timer_ = std::make_unique<QTimer>();
        state->timer_->setSingleShot(true);
        QObject::connect(
            state->timer_.get(), &QTimer::timeout, state->timer_.get(), [weak] { settle(weak, false); });
        state->timer_->start(*limit);
    }
    state->ticket_ = ExitWaits::add([weak] {
        if (const std::shared_ptr<SignalWaitState> alive = weak.lock()) {
            alive->ticket_ = 0;
            alive->disconnectAll();
            alive->resume(true);
        }
    });
}

void SignalWaitState::settle(const std::weak_ptr<SignalWaitState>& weak, bool came)
{
    const std::shared_ptr<SignalWaitState> state = weak.lock();
    if (!state || state->came_ || state->cut_)
        return;
    state->came_ = came;
    state->disconnectAll();
    ExitWaits::drop(std::exchange(state->ticket_, 0));
    // Never inside the emitter (or the timer's own signal): the resumed coroutine may free both.
    ExitWaits::post([weak] {
        if (const std::shared_ptr<SignalWaitState> alive = weak.lock())
            alive->resume(false);
    });
}

void SignalWaitState::disconnectAll()
{
    QObject::disconnect(signal_);
    QObject::disconnect(destroyed_);
    if (timer_)
        timer_->stop();
}

void SignalWaitState::resume(bool cut)
{
    if (cut)
        cut_ = true;
    // Emptied before resuming, so a second call finds no handle to resume.
    if (const std::coroutine_handle<> handle = std::exchange(waiter_, {}))
        handle.resume();
}

bool SignalWaitState::Awaiter::await_ready() const noexcept
{
    // An outcome already recorded still counts while the process ends; without one the wait is cut
    // here and never suspends.
    if (ExitWaits::ending() && !state->came_) {
        state->cut_ = true;
        state->disconnectAll();
        ExitWaits::drop(std::exchange(state->ticket_, 0));
    }
    return state->came_.has_value() || state->cut_;
}

bool SignalWaitState::Awaiter::await_resume() const
{
    // No outcome means the wait was cut; false stands for a passed limit or a destroyed object.
    if (!state->came_)
        throw ProcessEnding();
    return *state->came_;
}
