#pragma once

#include <QCoro/QCoroTask>
#include <QPromise>

#include <memory>
#include <vector>

// Runs a test holds open until it lets them end, as a sync with a far device runs on: each
// hold() waits until end().
class HeldRuns {
public:
    QCoro::Task<void> hold();
    // Whether a run is waiting.
    bool any() const { return !runs_.empty(); }
    // Ends every run waiting now.
    void end();

private:
    std::vector<std::shared_ptr<QPromise<void>>> runs_;
};
