#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

// How long each step of a peer-to-peer sync takes, one line "p2p step <name>: <ms> ms" per step
// in the logging category "morrowick.sync.steps". The category is off unless switched on (the
// benchmarks do), so a sync pays for two clock reads a step.
Q_DECLARE_LOGGING_CATEGORY(lcSyncSteps)

class SyncStepTimer {
public:
    // Starts timing the step `name` (a literal: it is kept, not copied); the line is written
    // when the timer goes, however the step ends.
    explicit SyncStepTimer(const char* name);
    ~SyncStepTimer();
    SyncStepTimer(const SyncStepTimer&) = delete;
    SyncStepTimer& operator=(const SyncStepTimer&) = delete;

    // The line of a step timed elsewhere.
    static void note(const char* name, qint64 ms);

private:
    const char* name_;
    QElapsedTimer timer_;
};
