/*
 * Reads the system time and holds the one replaceable process-wide clock.
 */
#include "base/clock.h"

#include <chrono>

namespace {
std::shared_ptr<Clock>& installed()
{
    static std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    return clock;
}
} // namespace

qint64 Clock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

const Clock& Clock::instance()
{
    // The reference does not keep the clock alive; a later setInstance may destroy it.
    return *installed();
}

void Clock::setInstance(std::shared_ptr<Clock> clock)
{
    // Null becomes a fresh system clock, so instance() always has an object to return.
    installed() = clock ? std::move(clock) : std::make_shared<Clock>();
}
