/*
 * Keeps scheduled calls in a list and fires them as advance() moves a simulated clock, with no
 * real waiting.
 */
#include "support/manual_timeouts.h"

#include <algorithm>

TimeoutScheduler ManualTimeouts::scheduler()
{
    // The returned function holds this object's address, so it must not be called after the object
    // is gone.
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        delays_.push_back(delay);
        pending_.push_back({ now_ + delay, nextOrder_++, std::move(fire) });
    };
}

void ManualTimeouts::advance(std::chrono::milliseconds by)
{
    const std::chrono::milliseconds until = now_ + by;
    for (;;) {
        // Searched afresh each turn, since a fired call may schedule more; equal due times fire in
        // the order scheduled.
        const auto next
            = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
                  return a.due != b.due ? a.due < b.due : a.order < b.order;
              });
        if (next == pending_.end() || next->due > until)
            break;
        now_ = next->due;
        // Moved out and erased before the call, which may grow pending_ and invalidate next.
        std::function<void()> fire = std::move(next->fire);
        pending_.erase(next);
        fire();
    }
    now_ = until;
}
