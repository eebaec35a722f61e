/*
 * Runs the start-up steps in order and lets a caller wait for them for a limited time.
 * runWithLimit launches the sequence as a detached coroutine, and the two share a BootstrapRun
 * that carries the outcome and signals the end. The work relies on QCoro tasks starting when
 * called and running on after the returned task is dropped.
 */
#include "state/bootstrap_sequence.h"

#include "state/bootstrap_run.h"

#include <QCoro/QCoroSignal>

namespace {

// The start-up cloud sync refreshes the conversation list when it succeeds; its failure is
// nobody's business at start-up.
QCoro::Task<void> runStartupCloudSync(std::shared_ptr<BootstrapSteps> steps)
{
    bool synced = false;
    try {
        co_await steps->autoSyncOnStartup();
        synced = true;
    } catch (...) {
    }
    // Refreshed outside the first try, so an error here is not taken for a failed sync.
    if (synced) {
        try {
            steps->refreshConversationList();
        } catch (...) {
        }
    }
}

QCoro::Task<void> runDetached(std::shared_ptr<BootstrapSteps> steps, std::shared_ptr<BootstrapRun> run)
{
    try {
        co_await BootstrapSequence::_runBootstrap(steps);
    } catch (...) {
        run->error = std::current_exception();
    }
    // Set before the signal, because the waiter resumed by settled() reads this flag to tell
    // completion from a timeout.
    run->finished = true;
    Q_EMIT run->settled();
}

} // namespace

QCoro::Task<void> BootstrapSequence::_runBootstrap(std::shared_ptr<BootstrapSteps> steps)
{
    co_await steps->openPreferences();
    steps->readComplianceRecord();
    co_await steps->openSecretStore();
    co_await steps->loadDeletionLog();
    co_await steps->openConversationStore();
    const bool hasConversations = co_await steps->hasConversations();
    if (!hasConversations)
        co_await steps->createFirstConversation();
    const BootstrapSyncPath path = steps->publishSyncMode();
    steps->publishSyncBehavior();

    if (path == BootstrapSyncPath::peerToPeer) {
        if (steps->isDeviceSyncAllowed()) {
            try {
                co_await steps->startSyncEngine();
            } catch (...) {
                // Start-up goes on without peer sync; the user can sync by hand later.
            }
        }
    } else if (steps->isCloudSyncAllowed()) {
        steps->restartCloudScheduler();
        // Not awaited, so a slow cloud sync neither delays the end of the run nor uses up the time
        // limit.
        runStartupCloudSync(steps);
    }
}

QCoro::Task<bool> BootstrapSequence::runWithLimit(
    std::shared_ptr<BootstrapSteps> steps, std::chrono::milliseconds limit)
{
    // Shared with the detached coroutine, which still writes its outcome here after this one has
    // given up.
    auto run = std::make_shared<BootstrapRun>();
    runDetached(steps, run);
    // If no step suspended, the run has already ended and settled() was emitted before anyone
    // listened; waiting now would last the whole limit.
    if (!run->finished)
        co_await qCoro(run.get(), &BootstrapRun::settled, limit);
    if (!run->finished)
        co_return false;
    if (run->error)
        std::rethrow_exception(run->error);
    co_return true;
}
