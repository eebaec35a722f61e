#include "base/turn_signal.h"

#include "base/exit_waits.h"

#include <utility>

void TurnSignal::complete()
{
    if (completed_)
        return;
    completed_ = true;
    // The next job starts from the event loop, not from inside the finishing one, so a long queue
    // never nests its jobs on one stack; at the end of the process without it.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        ExitWaits::post([handle] { handle.resume(); });
}
