/*
 * Counts background runs under one mutex and wakes waiters as each run ends.
 */
#include "base/background_runs.h"

#include <condition_variable>
#include <mutex>

namespace BackgroundRuns {

namespace {

std::mutex mutex;
std::condition_variable changed;
int count = 0;

} // namespace

void begin()
{
    std::lock_guard lock(mutex);
    ++count;
}

Ending::~Ending()
{
    std::lock_guard lock(mutex);
    --count;
    changed.notify_all();
}

int running()
{
    std::lock_guard lock(mutex);
    return count;
}

bool waitForAll(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    // The count is tested before sleeping and once more at the limit, so with 0 runs this returns
    // true at once.
    return changed.wait_for(lock, limit, [] { return count == 0; });
}

} // namespace BackgroundRuns
