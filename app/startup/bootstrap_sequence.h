#pragma once

#include "startup/bootstrap_steps.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

// The start-up sequence: the app's services in their fixed order, then the sync path of the
// chosen mode in the background.
class BootstrapSequence {
public:
    // Runs every step, each after the one before. A failure up to the sync behaviour (or in
    // the cloud scheduler's restart) ends the run; a failure to obtain the sync engine does
    // not. Background sync work is started, never awaited.
    static QCoro::Task<void> _runBootstrap(std::shared_ptr<BootstrapSteps> steps);

    // Runs the sequence and waits for it at most `limit`. True when it finished in time, false
    // when the limit passed first; the run is not cancelled then and goes on in the
    // background. A failure within the limit is rethrown.
    static QCoro::Task<bool> runWithLimit(
        std::shared_ptr<BootstrapSteps> steps, std::chrono::milliseconds limit);
};
