#pragma once

#include <QtGlobal>

#include <functional>
#include <stdexcept>

// The process is ending: a wait of ours that had not ended by then ends without its answer.
class ProcessEnding : public std::runtime_error {
public:
    ProcessEnding();
};

// The waits of ours that the event loop would end: a resumption handed to it, a timer, a signal.
// Once the loop has stopped for good, the end of the process (ProcessEnd) ends every one still
// pending without the loop, so that no coroutine is left suspended, holding what it holds, when
// main returns.
namespace ExitWaits {

// Runs `call` on the window's thread from its event loop, never inside the caller; at the end of
// the process at the latest. From any thread.
void post(std::function<void()> call);

// A wait of the window's thread now pending, and how to end it at once (it resumes its coroutine,
// which sees the wait ended without its answer). The wait drops its ticket when it ends first.
quint64 add(std::function<void()> end);
void drop(quint64 ticket);

// True while the end runs: a wait about to begin then ends at once instead.
bool ending();

// Runs every posted call and ends every pending wait, the oldest first, also those that these
// start, until none is left; returns how many were still left at the cap (a loop that never stops
// starting waits), 0 when all ended. Window's thread only.
int endAll();

// Posted calls and pending waits not ended yet.
int pendingCount();

} // namespace ExitWaits
