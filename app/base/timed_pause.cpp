#include "base/timed_pause.h"

#include "base/exit_waits.h"

#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

// One pause, shared by its coroutine, its timer's call and its ticket.
struct Pause {
    QTimer timer;
    std::coroutine_handle<> waiter;
    quint64 ticket = 0;
    bool over = false;
    bool cut = false;

    // Resumes the waiter once; `byTheEnd` when the end of the process cut it short.
    void finish(bool byTheEnd)
    {
        if (over)
            return;
        over = true;
        cut = byTheEnd;
        timer.stop();
        ExitWaits::drop(std::exchange(ticket, 0));
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

struct Awaiter {
    std::shared_ptr<Pause> pause;
    std::chrono::milliseconds delay;

    bool await_ready() const noexcept
    {
        if (ExitWaits::ending()) {
            pause->over = true;
            pause->cut = true;
        }
        return pause->over;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        pause->waiter = handle;
        const std::weak_ptr<Pause> weak = pause;
        pause->ticket = ExitWaits::add([weak] {
            if (const std::shared_ptr<Pause> alive = weak.lock())
                alive->finish(true);
        });
        pause->timer.setSingleShot(true);
        // Resumed from a call of its own, not inside the timer's signal: the resumed coroutine
        // frees the pause and its timer.
        QObject::connect(&pause->timer, &QTimer::timeout, &pause->timer, [weak] {
            if (const std::shared_ptr<Pause> alive = weak.lock()) {
                ExitWaits::drop(std::exchange(alive->ticket, 0));
                ExitWaits::post([weak] {
                    if (const std::shared_ptr<Pause> still = weak.lock())
                        still->finish(false);
                });
            }
        });
        pause->timer.start(delay);
    }
    void await_resume() const
    {
        if (pause->cut)
            throw ProcessEnding();
    }
};

} // namespace

QCoro::Task<void> pauseFor(std::chrono::milliseconds delay)
{
    // A named awaiter, not a temporary: GCC 12 may destroy a temporary awaiter twice.
    Awaiter waiting { std::make_shared<Pause>(), delay };
    co_await waiting;
}
