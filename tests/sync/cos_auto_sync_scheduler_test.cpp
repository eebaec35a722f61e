/*
 * Checks when the automatic cloud sync timer is started, replaced and cancelled, and what a tick
 * does, without waiting on real time. The fixture overrides the timer factory, the compliance
 * settings and the coordinator in a provider container, so the scheduler read from it starts
 * timers held by ManualTimers and its syncs land in RecordingCoordinator. A test changes
 * preferences or provider state, calls restart where the change matters only for scheduling, ticks
 * by hand and then looks at the recorded calls and the running flags.
 */
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"
#include "settings/sync_mode.h"
#include "support/qt_helpers.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/sync_policy.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Timers that tick only when the test says so.
struct ManualTimers {
    // Shared between the started list and the handle given to the scheduler, so a test can still
    // inspect a timer after its handle is gone.
    struct Timer {
        std::chrono::milliseconds period;
        std::function<void()> tick;
        bool running = true;
    };
    class Handle : public PeriodicTimer {
    public:
        explicit Handle(std::shared_ptr<Timer> timer)
            : timer_(std::move(timer))
        {
        }
        // Nothing else clears the flag, so a timer that still runs means that somebody still holds
        // its handle.
        ~Handle() override { timer_->running = false; }

    private:
        std::shared_ptr<Timer> timer_;
    };

    // The returned factory keeps a pointer to this object, which therefore has to stay in place
    // and outlive whatever starts timers through it.
    PeriodicTimerFactory factory()
    {
        return [this](std::chrono::milliseconds period, std::function<void()> tick) {
            auto timer = std::make_shared<Timer>(Timer { period, std::move(tick) });
            started.push_back(timer);
            return std::make_unique<Handle>(timer);
        };
    }

    // Ticks the newest timer once when it still runs.
    void tick()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_FALSE(started.empty());
        if (started.back()->running)
            started.back()->tick();
    }

    std::vector<std::shared_ptr<Timer>> started;
};

class RecordingCoordinator : public CosSyncCoordinator {
public:
    RecordingCoordinator()
        : CosSyncCoordinator(nullptr)
    {
    }
    QCoro::Task<void> uploadSnapshot() override
    {
        // The tick test expects only "sync" in the list, so an upload that slipped in would show
        // up there.
        calls.append(QStringLiteral("upload"));
        co_return;
    }
    QCoro::Task<MergeReport> syncLatestSnapshots() override
    {
        calls.append(QStringLiteral("sync"));
        // The call is recorded before it fails, so the later ticks also prove that a failed sync
        // does not end the schedule. The co_return below is never reached, but it makes the
        // function a coroutine, which keeps the exception in the task until it is awaited instead
        // of throwing it at the caller.
        throw std::runtime_error("offline");
        co_return MergeReport {};
    }
    QStringList calls;
};

class CosAutoSyncSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container.overrideProvider(
            periodicTimerFactoryProvider, [this](di::Ref) { return timers.factory(); });
        // The field is copied when the provider is evaluated, so a test that changes compliance
        // later also has to invalidate this provider.
        container.overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        container.overrideProvider(cosSyncCoordinatorProvider,
            [this](di::Ref) -> std::shared_ptr<CosSyncCoordinator> { return coordinator; });
        prefs = await(container.readAsync(sharedPrefsProvider));
        container.setState(syncModeProvider, SyncMode::cos);
    }

    // Waits until the save is done, so that a restart right after it reads the new values.
    void saveInterval(bool enabled, qint64 minutes)
    {
        CosAutoSyncConfig config;
        config.intervalEnabled = enabled;
        config.intervalMinutes = minutes;
        await(config.save(prefs));
    }

    std::shared_ptr<CosAutoSyncScheduler> scheduler() { return container.read(cosAutoSyncSchedulerProvider); }

    // Members are destroyed in reverse order, so the container goes before the timers, the
    // compliance settings and the coordinator that its overrides reach through the fixture.
    ManualTimers timers;
    PlatformComplianceConfig compliance;
    std::shared_ptr<RecordingCoordinator> coordinator = std::make_shared<RecordingCoordinator>();
    di::ProviderContainer container;
    std::shared_ptr<SharedPreferences> prefs;
};

TEST_F(CosAutoSyncSchedulerTest, ThePeriodIsTheStoredIntervalBoundedToOneMinuteAndOneDay)
{
    struct Case {
        qint64 stored;
        std::chrono::minutes period;
    };
    // Stored minutes are held between 1 and 1440: 0 and -5 give one minute, 10 stays as it is and
    // 2000 becomes 1440. The switch is not written in this test, so it has to be on by default for
    // the scheduler to become active.
    for (const Case& c : { Case { 0, std::chrono::minutes(1) }, Case { 10, std::chrono::minutes(10) },
             Case { 2000, std::chrono::minutes(1440) }, Case { -5, std::chrono::minutes(1) } }) {
        SCOPED_TRACE(c.stored);
        // Written past the panel, which would have bounded it already.
        await(prefs->setInt(CosAutoSyncConfig::intervalMinutesKey(), c.stored));
        scheduler()->restart();
        ASSERT_TRUE(scheduler()->isActive());
        EXPECT_EQ(timers.started.back()->period, c.period);
        EXPECT_EQ(scheduler()->period(), c.period);
    }
    // Restarting replaced each timer: only the last one runs, and nothing ran on scheduling.
    EXPECT_EQ(
        std::count_if(timers.started.begin(), timers.started.end(), [](auto& t) { return t->running; }), 1);
    EXPECT_TRUE(coordinator->calls.isEmpty());
}

TEST_F(CosAutoSyncSchedulerTest, NothingIsScheduledOutsideCloudModeWithoutTheSwitchOrInAnEditionWithoutCloud)
{
    struct Case {
        const char* name;
        SyncMode mode;
        bool intervalEnabled;
        bool cloudAllowed;
    };
    // Each case breaks exactly one of the three conditions and leaves the other two met, so no
    // case can pass for another's reason.
    for (const Case& c : { Case { "peer to peer", SyncMode::p2p, true, true },
             Case { "switch off", SyncMode::cos, false, true },
             Case { "no cloud", SyncMode::cos, true, false } }) {
        SCOPED_TRACE(c.name);
        container.setState(syncModeProvider, c.mode);
        saveInterval(c.intervalEnabled, 10);
        compliance.cloudSyncAllowed = c.cloudAllowed;
        container.invalidate(platformComplianceProvider);
        // Emptied so that the check below sees only what this restart starts. A handle still held
        // keeps its own reference to its timer.
        timers.started.clear();
        scheduler()->restart();
        EXPECT_FALSE(scheduler()->isActive());
        EXPECT_TRUE(timers.started.empty());
    }
}

TEST_F(CosAutoSyncSchedulerTest, EachTickChecksModeAndBehaviourAgainThenRunsTheAutomaticSync)
{
    saveInterval(true, 10);
    scheduler()->restart();
    ASSERT_TRUE(scheduler()->isActive());

    timers.tick();
    // Nothing goes up before the automatic sync has merged what the bucket holds.
    ASSERT_TRUE(waitUntil([&] { return coordinator->calls.size() == 1; }));
    EXPECT_EQ(coordinator->calls, QStringList { QStringLiteral("sync") });

    // Paused: ticks do nothing; resumed without a restart.
    container.setState(syncBehaviorProvider, SyncPolicy::none);
    // The timer still runs while the behaviour is none, so it is the tick itself that has to
    // decline the work.
    timers.tick();
    EXPECT_EQ(coordinator->calls.size(), 1);
    container.setState(syncBehaviorProvider, SyncPolicy::localWins);
    timers.tick();
    EXPECT_TRUE(waitUntil([&] { return coordinator->calls.size() == 2; }));

    // The interval switch is read only when scheduling.
    saveInterval(false, 10);
    timers.tick();
    EXPECT_TRUE(waitUntil([&] { return coordinator->calls.size() == 3; }));

    // The same timer again: leaving cloud mode does not have to cancel it, because the tick looks
    // at the mode and adds no fourth call.
    container.setState(syncModeProvider, SyncMode::p2p);
    timers.tick();
    EXPECT_EQ(coordinator->calls.size(), 3);

    // Cloud mode is put back first, so that the stored switch, off since the last save, is the
    // only reason left for the restart to schedule nothing.
    container.setState(syncModeProvider, SyncMode::cos);
    scheduler()->restart();
    EXPECT_FALSE(scheduler()->isActive());
    // No new timer was started, so the last one is still the first, and the restart has to drop it
    // all the same.
    EXPECT_FALSE(timers.started.back()->running);
}

TEST_F(CosAutoSyncSchedulerTest, StopAndDisposingTheProviderCancelTheTimer)
{
    saveInterval(true, 10);
    scheduler()->restart();
    scheduler()->stop();
    EXPECT_FALSE(timers.started.back()->running);
    EXPECT_FALSE(scheduler()->isActive());

    scheduler()->restart();
    ASSERT_TRUE(timers.started.back()->running);
    // Disposing the scheduler has to release its handle, or the timer would go on ticking for a
    // scheduler that the container has given up.
    container.invalidate(cosAutoSyncSchedulerProvider);
    EXPECT_FALSE(timers.started.back()->running);
}

} // namespace
