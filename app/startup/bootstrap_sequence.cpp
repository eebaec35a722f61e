#include "startup/bootstrap_sequence.h"

#include "base/signal_wait.h"
#include "startup/bootstrap_run.h"

namespace {

// The start-up cloud sync refreshes the conversation list when it succeeds; its failure is
// nobody's business at start-up.
QCoro::Task<void> runStartupCloudSync(std::shared_ptr<BootstrapSteps> steps)
{
    bool synced = false;
    try {
        auto sync = steps->autoSyncOnStartup();
        co_await std::move(sync);
        synced = true;
    } catch (...) {
        // As said above: start-up goes on without it.
    }
    if (synced) {
        try {
            steps->refreshConversationList();
        } catch (...) {
            // The list refreshes itself on its next change; start-up goes on.
        }
    }
}

QCoro::Task<void> runDetached(std::shared_ptr<BootstrapSteps> steps, std::shared_ptr<BootstrapRun> run)
{
    try {
        auto sequence = BootstrapSequence::_runBootstrap(steps);
        co_await std::move(sequence);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->finished = true;
    Q_EMIT run->settled();
}

} // namespace

QCoro::Task<void> BootstrapSequence::_runBootstrap(std::shared_ptr<BootstrapSteps> steps)
{
    // Each task is built before it is awaited: GCC 12 may destroy a co_await's temporaries twice.
    auto preferences = steps->openPreferences();
    co_await std::move(preferences);
    steps->readComplianceRecord();
    auto secrets = steps->openSecretStore();
    co_await std::move(secrets);
    auto deletionLog = steps->loadDeletionLog();
    co_await std::move(deletionLog);
    auto store = steps->openConversationStore();
    co_await std::move(store);
    auto listing = steps->hasConversations();
    const bool hasConversations = co_await std::move(listing);
    if (!hasConversations) {
        auto creation = steps->createFirstConversation();
        co_await std::move(creation);
    }
    const BootstrapSyncPath path = steps->publishSyncMode();
    steps->publishSyncBehavior();

    if (path == BootstrapSyncPath::peerToPeer) {
        if (steps->isDeviceSyncAllowed()) {
            try {
                auto engine = steps->startSyncEngine();
                co_await std::move(engine);
            } catch (...) {
                // Start-up goes on without peer sync; the user can sync by hand later.
            }
        }
    } else if (steps->isCloudSyncAllowed()) {
        steps->restartCloudScheduler();
        runStartupCloudSync(steps);
    }
}

QCoro::Task<bool> BootstrapSequence::runWithLimit(
    std::shared_ptr<BootstrapSteps> steps, std::chrono::milliseconds limit)
{
    auto run = std::make_shared<BootstrapRun>();
    runDetached(steps, run);
    if (!run->finished) {
        auto settled = signalWait(run.get(), &BootstrapRun::settled, limit);
        co_await std::move(settled);
    }
    if (!run->finished)
        co_return false;
    if (run->error)
        std::rethrow_exception(run->error);
    co_return true;
}
