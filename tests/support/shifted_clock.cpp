/*
 * Adds one shift to both readings: 5 ms becomes 5000 microseconds.
 */
#include "support/shifted_clock.h"

qint64 ShiftedClock::nowMs() const
{
    return Clock::nowMs() + shiftMs_;
}

qint64 ShiftedClock::nowMicros() const
{
    return Clock::nowMicros() + shiftMs_ * 1000;
}
