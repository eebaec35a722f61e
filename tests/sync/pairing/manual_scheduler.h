#pragma once

#include "sync/pairing/pairing_service.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Time-outs that run only when the test moves this clock on.
class ManualScheduler {
public:
    PairingService::TimeoutScheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            entries_.push_back({ now_ + delay, order_++, std::move(fire) });
        };
    }

    // Runs, in due order, every time-out that falls due within `delta` (also those scheduled
    // meanwhile).
    void advance(std::chrono::milliseconds delta)
    {
        const auto until = now_ + delta;
        for (;;) {
            auto next
                = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                      return a.due != b.due ? a.due < b.due : a.order < b.order;
                  });
            if (next == entries_.end() || next->due > until)
                break;
            now_ = next->due;
            auto fire = std::move(next->fire);
            entries_.erase(next);
            fire();
        }
        now_ = until;
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        int order;
        std::function<void()> fire;
    };
    std::chrono::milliseconds now_ { 0 };
    int order_ = 0;
    std::vector<Entry> entries_;
};
