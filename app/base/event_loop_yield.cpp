#include "base/event_loop_yield.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

QCoro::Task<void> yieldToEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    auto fired = qCoro(&timer).waitForTimeout();
    co_await std::move(fired);
}
