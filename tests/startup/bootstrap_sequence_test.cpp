/*
 * Runs the bootstrap sequence and its provider against FakeSteps, which logs the name of each step
 * so that a test can compare the log with the order it expects. Fields of the fake pick the branch
 * taken, make one named step throw, or hold a step at a Gate until the test releases it. They are
 * set before the run starts, and the log is read once await returns or through waitUntil when the
 * sequence goes on by itself. The tests cover the order, a failing step, a time limit that ends
 * only the wait, and the single run per container.
 */
#include "base/di/provider_container.h"
#include "startup/bootstrap_provider.h"
#include "startup/bootstrap_run.h"
#include "startup/bootstrap_sequence.h"
#include "support/qt_helpers.h"

#include <QCoro/QCoroSignal>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// A step that waits until the test opens it.
struct Gate {
    // Only the settled signal of this object is used, as the wake-up for a held step; no bootstrap
    // runs on it.
    std::shared_ptr<BootstrapRun> signal = std::make_shared<BootstrapRun>();
    bool open = false;
    void release()
    {
        // Set before the signal: wait() looks at the flag first, so a step that arrives after the
        // release passes straight through instead of waiting for a signal that has already gone.
        open = true;
        Q_EMIT signal->settled();
    }
};

class FakeSteps : public BootstrapSteps {
public:
    QStringList log;
    // Must equal the name passed to step() exactly; a misspelt name makes nothing fail.
    QString failAt;
    bool conversationsExist = false;
    BootstrapSyncPath path = BootstrapSyncPath::peerToPeer;
    bool deviceSyncAllowed = true;
    bool cloudSyncAllowed = true;
    // Unlike failAt, this throws after the gate has been passed, so the sync has begun and may
    // have been suspended before it fails.
    bool autoSyncFails = false;
    // A null gate does not hold its step, so a test creates only the gate it needs.
    std::shared_ptr<Gate> storeGate;
    std::shared_ptr<Gate> autoSyncGate;

    QCoro::Task<void> openPreferences() override
    {
        step("openPreferences");
        co_return;
    }
    void readComplianceRecord() override { step("readComplianceRecord"); }
    QCoro::Task<void> openSecretStore() override
    {
        step("openSecretStore");
        co_return;
    }
    QCoro::Task<void> loadDeletionLog() override
    {
        step("loadDeletionLog");
        co_return;
    }
    QCoro::Task<void> openConversationStore() override
    {
        // Logged before the wait, so a held step shows up as the last entry of the log.
        step("openConversationStore");
        auto opened = wait(storeGate);
        co_await std::move(opened);
    }
    QCoro::Task<bool> hasConversations() override
    {
        step("hasConversations");
        co_return conversationsExist;
    }
    QCoro::Task<void> createFirstConversation() override
    {
        step("createFirstConversation");
        co_return;
    }
    BootstrapSyncPath publishSyncMode() override
    {
        step("publishSyncMode");
        return path;
    }
    void publishSyncBehavior() override { step("publishSyncBehavior"); }
    bool isDeviceSyncAllowed() override
    {
        step("isDeviceSyncAllowed");
        return deviceSyncAllowed;
    }
    bool isCloudSyncAllowed() override
    {
        step("isCloudSyncAllowed");
        return cloudSyncAllowed;
    }
    QCoro::Task<void> startSyncEngine() override
    {
        step("startSyncEngine");
        co_return;
    }
    void restartCloudScheduler() override { step("restartCloudScheduler"); }
    QCoro::Task<void> autoSyncOnStartup() override
    {
        step("autoSyncOnStartup");
        auto opened = wait(autoSyncGate);
        co_await std::move(opened);
        if (autoSyncFails)
            throw std::runtime_error("cloud unreachable");
    }
    void refreshConversationList() override { step("refreshConversationList"); }

private:
    // Logs first and throws second, so a failing step is still the last entry. In the plain
    // methods the exception leaves the call itself; in the coroutine methods the task keeps it and
    // rethrows it where it is awaited.
    void step(const char* name)
    {
        log << name;
        if (failAt == QLatin1String(name))
            throw std::runtime_error(std::string("failed: ") + name);
    }
    // Takes the gate by value so that the suspended coroutine shares ownership of it and of the
    // signal's sender. With a null or open gate it finishes without suspending.
    static QCoro::Task<void> wait(std::shared_ptr<Gate> gate)
    {
        if (gate && !gate->open) {
            auto opened = qCoro(gate->signal.get(), &BootstrapRun::settled);
            co_await std::move(opened);
        }
    }
};

// The steps common to both sync paths, in the order expected when the store holds no conversation.
// What follows them depends on the path and on what is allowed.
const QStringList kCoreSteps { "openPreferences", "readComplianceRecord", "openSecretStore",
    "loadDeletionLog", "openConversationStore", "hasConversations", "createFirstConversation",
    "publishSyncMode", "publishSyncBehavior" };

TEST(BootstrapSequence, RunsTheStepsInOrder)
{
    struct Case {
        const char* name;
        std::function<void(FakeSteps&)> setup;
        QStringList expected;
    };
    QStringList coreWithoutCreate = kCoreSteps;
    coreWithoutCreate.removeAll("createFirstConversation");
    // Each expected list is the whole log, so an extra step fails a row just as a missing one
    // does. When startSyncEngine throws, the row still expects no exception: that failure is
    // absorbed, unlike one in a core step.
    const Case cases[] = {
        { "empty store, peer-to-peer", [](FakeSteps&) {},
            kCoreSteps + QStringList { "isDeviceSyncAllowed", "startSyncEngine" } },
        { "conversations exist", [](FakeSteps& s) { s.conversationsExist = true; },
            coreWithoutCreate + QStringList { "isDeviceSyncAllowed", "startSyncEngine" } },
        { "device sync not allowed", [](FakeSteps& s) { s.deviceSyncAllowed = false; },
            kCoreSteps + QStringList { "isDeviceSyncAllowed" } },
        { "engine cannot be obtained", [](FakeSteps& s) { s.failAt = "startSyncEngine"; },
            kCoreSteps + QStringList { "isDeviceSyncAllowed", "startSyncEngine" } },
        { "cloud", [](FakeSteps& s) { s.path = BootstrapSyncPath::cloud; },
            kCoreSteps
                + QStringList { "isCloudSyncAllowed", "restartCloudScheduler", "autoSyncOnStartup",
                    "refreshConversationList" } },
        { "cloud sync fails",
            [](FakeSteps& s) {
                s.path = BootstrapSyncPath::cloud;
                // The sync is logged and then throws, so refreshConversationList must be absent
                // while the run itself still succeeds.
                s.autoSyncFails = true;
            },
            kCoreSteps + QStringList { "isCloudSyncAllowed", "restartCloudScheduler", "autoSyncOnStartup" } },
        { "cloud not allowed",
            [](FakeSteps& s) {
                s.path = BootstrapSyncPath::cloud;
                s.cloudSyncAllowed = false;
            },
            kCoreSteps + QStringList { "isCloudSyncAllowed" } },
    };
    for (const Case& c : cases) {
        auto steps = std::make_shared<FakeSteps>();
        c.setup(*steps);
        // Calls the sequence without a limit. No gate is set, so the fake's steps finish without
        // suspending, and the log comparison below relies on the cloud sync having run by then
        // too.
        EXPECT_NO_THROW(await(BootstrapSequence::_runBootstrap(steps))) << c.name;
        EXPECT_EQ(steps->log, c.expected) << c.name << ": " << steps->log.join(", ").toStdString();
    }
}

TEST(BootstrapSequence, AFailingStepEndsTheSequence)
{
    // restartCloudScheduler joins the core steps because its failure must also reach the caller;
    // it runs only on the cloud path, hence the path set below.
    const QStringList failing = kCoreSteps + QStringList { "restartCloudScheduler" };
    for (const QString& step : failing) {
        auto steps = std::make_shared<FakeSteps>();
        steps->path = BootstrapSyncPath::cloud;
        steps->failAt = step;
        EXPECT_THROW(await(BootstrapSequence::runWithLimit(steps, 5s)), std::runtime_error)
            << step.toStdString();
        // The failing step being last shows that nothing ran after it.
        EXPECT_EQ(steps->log.last(), step);
        EXPECT_FALSE(steps->log.contains("autoSyncOnStartup")) << step.toStdString();
    }
}

TEST(BootstrapSequence, DoesNotWaitForTheStartupCloudSync)
{
    auto steps = std::make_shared<FakeSteps>();
    steps->path = BootstrapSyncPath::cloud;
    steps->autoSyncGate = std::make_shared<Gate>();
    // True comes back while the sync is still held at its closed gate, so the result cannot depend
    // on the sync.
    EXPECT_TRUE(await(BootstrapSequence::runWithLimit(steps, 5s)));
    EXPECT_EQ(steps->log.last(), "autoSyncOnStartup");
    steps->autoSyncGate->release();
    EXPECT_TRUE(waitUntil([&] { return steps->log.last() == "refreshConversationList"; }));
}

TEST(BootstrapSequence, TheLimitEndsTheWaitButNotTheSequence)
{
    auto steps = std::make_shared<FakeSteps>();
    steps->storeGate = std::make_shared<Gate>();
    // The closed gate outlasts the 20 ms limit, so the wait gives false with the sequence
    // suspended in openConversationStore.
    EXPECT_FALSE(await(BootstrapSequence::runWithLimit(steps, 20ms)));
    EXPECT_EQ(steps->log.last(), "openConversationStore");

    steps->storeGate->release();
    // The caller has its answer already, yet the sequence goes on to its final peer-to-peer step.
    EXPECT_TRUE(waitUntil([&] { return steps->log.contains("startSyncEngine"); }));
    EXPECT_TRUE(steps->log.contains("createFirstConversation"));
}

TEST(BootstrapSequence, AFailureAfterTheLimitIsNotReported)
{
    auto steps = std::make_shared<FakeSteps>();
    steps->storeGate = std::make_shared<Gate>();
    // The step after the gated one fails, so the exception arises only when the caller has already
    // received false.
    steps->failAt = "hasConversations";
    EXPECT_FALSE(await(BootstrapSequence::runWithLimit(steps, 20ms)));
    steps->storeGate->release();
    EXPECT_TRUE(waitUntil([&] { return steps->log.contains("hasConversations"); }));
    EXPECT_FALSE(steps->log.contains("publishSyncMode"));
}

TEST(BootstrapProvider, RunsOncePerContainer)
{
    di::ProviderContainer container;
    auto steps = std::make_shared<FakeSteps>();
    // Overridden before the first read, so the bootstrap picks up the fake. The explicit return
    // type converts the pointer to its base class, and the test keeps its own reference to read
    // the log.
    container.overrideProvider(
        bootstrapStepsProvider, [steps](di::Ref) -> std::shared_ptr<BootstrapSteps> { return steps; });
    EXPECT_TRUE(await(container.readAsync(bootstrapProvider)));
    // The second read gives the result of the first run, which is why openPreferences is logged
    // once.
    EXPECT_TRUE(await(container.readAsync(bootstrapProvider)));
    EXPECT_EQ(steps->log.count("openPreferences"), 1);
}

TEST(BootstrapProvider, UsesItsTimeLimit)
{
    di::ProviderContainer container;
    auto steps = std::make_shared<FakeSteps>();
    steps->storeGate = std::make_shared<Gate>();
    container.overrideProvider(
        bootstrapStepsProvider, [steps](di::Ref) -> std::shared_ptr<BootstrapSteps> { return steps; });
    container.overrideProvider(
        bootstrapTimeLimitProvider, [](di::Ref) { return std::chrono::milliseconds(20); });
    EXPECT_FALSE(await(container.readAsync(bootstrapProvider)));
    steps->storeGate->release();
    EXPECT_TRUE(waitUntil([&] { return steps->log.contains("startSyncEngine"); }));
}

TEST(BootstrapProvider, DefaultLimitIsFifteenSeconds)
{
    di::ProviderContainer container;
    EXPECT_EQ(container.read(bootstrapTimeLimitProvider), std::chrono::milliseconds(15000));
}

} // namespace
