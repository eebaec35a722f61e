/*
 * Counts live Pending objects in one process-wide atomic, which settle() waits to see at zero.
 */
#include "core/database_jobs.h"

#include "base/event_loop_yield.h"

#include <atomic>

namespace DatabaseJobs {

namespace {
std::atomic<int> pending { 0 };
} // namespace

Pending::Pending()
{
    pending.fetch_add(1);
}

Pending::Pending(const Pending&)
{
    // Each copy is destroyed separately, so it must add its own count.
    pending.fetch_add(1);
}

Pending::~Pending()
{
    pending.fetch_sub(1);
}

int pendingCount()
{
    return pending.load();
}

bool settle(std::chrono::milliseconds limit)
{
    return runEventsUntil([] { return pendingCount() == 0; }, limit);
}

} // namespace DatabaseJobs
