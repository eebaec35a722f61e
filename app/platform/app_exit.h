#pragma once

#include "base/di/provider.h"

#include <functional>

// Asks the platform to close the application (the window goes, pending preference writes are
// flushed on the way out). Tests override the provider so the test process keeps running.
using AppExit = std::function<void()>;

extern const di::Provider<AppExit> appExitProvider;
