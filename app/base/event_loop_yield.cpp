/*
 * Gives pending events a turn, either by suspending a coroutine on a zero-length pause or by
 * pumping events in place.
 */
#include "base/event_loop_yield.h"

#include "base/timed_pause.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

QCoro::Task<void> yieldToEventLoop()
{
    auto yielding = pauseFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    if (!QCoreApplication::instance())
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the wait below while a worker is still busy and nothing else arrives.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        // Tested only between processEvents calls, so a slow handler can overrun the limit; a zero
        // limit processes no events.
        if (elapsed.elapsed() >= limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
