/*
 * Measures event loop stalls by keeping the longest time between zero-timer ticks and restarting
 * the clock at each one.
 */
#include "support/loop_stall_watch.h"

#include <algorithm>

LoopStallWatch::LoopStallWatch()
{
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] {
        longestNs_ = std::max(longestNs_, sinceTick_.nsecsElapsed());
        sinceTick_.start();
    });
    // Starts the clock before the first tick reads it.
    restart();
    timer_.start();
}

void LoopStallWatch::restart()
{
    longestNs_ = 0;
    sinceTick_.start();
}

double LoopStallWatch::longestMs() const
{
    return double(std::max(longestNs_, sinceTick_.nsecsElapsed())) / 1e6;
}
