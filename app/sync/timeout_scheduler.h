#pragma once

#include <chrono>
#include <functional>

class QObject;

// Runs `fire` once after `delay`. The sync services take one so that tests decide when time
// runs out; a caller that must be able to cancel checks a token of its own when `fire` runs.
using TimeoutScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

// The event loop's one-shot timer; a pending call is dropped, and freed, when `context` is
// destroyed.
TimeoutScheduler qtTimeoutScheduler(QObject* context);
