#pragma once

#include "sync/timeout_scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// A clock for TimeoutScheduler users that moves only when the test moves it: advance() fires,
// in order of their due time, every call that falls due, also ones scheduled meanwhile.
class ManualTimeouts {
public:
    TimeoutScheduler scheduler();

    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return now_; }
    // Calls scheduled and not yet fired (fired ones may still have done nothing).
    int pendingCount() const { return int(pending_.size()); }
    // The delays that callers asked for, in the order they asked.
    const std::vector<std::chrono::milliseconds>& requestedDelays() const { return delays_; }

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> fire;
    };
    std::vector<Pending> pending_;
    std::vector<std::chrono::milliseconds> delays_;
    std::chrono::milliseconds now_ { 0 };
    std::uint64_t nextOrder_ = 0;
};
