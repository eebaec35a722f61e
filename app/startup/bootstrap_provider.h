#pragma once

#include "base/di/provider.h"
#include "startup/bootstrap_steps.h"

#include <chrono>
#include <memory>

// The start-up sequence, run once per container when first read. Its value tells whether the
// sequence finished within the time limit (false: the limit passed and the rest goes on in
// the background); it fails when a step failed within the limit.
extern const di::AsyncProvider<bool> bootstrapProvider;

// The steps the sequence runs: the app's providers. Tests override it with fakes.
extern const di::Provider<std::shared_ptr<BootstrapSteps>> bootstrapStepsProvider;

// How long the root view waits for start-up: 15 seconds. Tests shorten it.
extern const di::Provider<std::chrono::milliseconds> bootstrapTimeLimitProvider;
