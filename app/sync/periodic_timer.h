#pragma once

#include "base/di/provider.h"

#include <chrono>
#include <functional>
#include <memory>

// A running repeating timer: the first tick comes one period after it starts. Dropping it stops
// it.
class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;
};

// Starts a repeating timer that calls `tick` every `period` on the UI event loop.
using PeriodicTimerFactory = std::function<std::unique_ptr<PeriodicTimer>(
    std::chrono::milliseconds period, std::function<void()> tick)>;

// The event loop's own timers; tests replace the factory to tick by hand.
extern const di::Provider<PeriodicTimerFactory> periodicTimerFactoryProvider;
