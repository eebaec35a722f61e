#include "base/event_loop_yield.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

QCoro::Task<void> yieldToEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    auto fired = qCoro(&timer).waitForTimeout();
    co_await std::move(fired);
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
        if (elapsed.elapsed() >= limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
