#include "base/turn_signal.h"

#include <QCoreApplication>

#include <utility>

void TurnSignal::complete()
{
    if (completed_)
        return;
    completed_ = true;
    // The next job starts from the event loop, not from inside the finishing one, so a long queue
    // never nests its jobs on one stack.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}
