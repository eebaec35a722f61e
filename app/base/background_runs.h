#pragma once

#include <chrono>

// The threads of runInBackground whose work has not returned yet, in the whole process. A run
// whose caller was never resumed (the program is closing) still holds its thread; the end of the
// process waits for them before main returns, so none is still working while the exit handlers
// free what it may use.
namespace BackgroundRuns {

// Counts one run from its start on the caller's thread, before its thread exists, so that it is
// never missed; the run's thread ends it with an Ending as its work returns.
void begin();

// Made first thing on the run's thread; ends the run begun for it when it goes.
class Ending {
public:
    Ending() = default;
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
};

int running();

// Waits until no run's work is running, at most `limit`; true when none is.
bool waitForAll(std::chrono::milliseconds limit);

} // namespace BackgroundRuns
