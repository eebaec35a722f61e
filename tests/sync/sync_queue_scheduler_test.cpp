/*
 * Drives SyncQueueScheduler with a clock the tests move by hand and a fake connection step, and
 * checks which device runs, when its wait ends and what stays queued. The fixture's step records
 * each id in connected, a test then ends the wait with notifySettled or by advancing the clock,
 * and the time-out callback feeds back into notifySettled as well. Moving on to the next device
 * takes a turn of the event loop, so a test polls with connectedTo before it expects a start and
 * calls settleEvents before it expects that nothing happened.
 */
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "sync/one_shot_wait.h"
#include "sync/sync_queue_scheduler.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using std::chrono::milliseconds;

const QString A = QStringLiteral("dev-a");
const QString B = QStringLiteral("dev-b");
const QString C = QStringLiteral("dev-c");

// Stands in for the sync engine: records every connection step and time-out, reports a timed-out
// device as failed as the engine does, and lets each test choose what a connection step does.
class SyncQueueSchedulerTest : public ::testing::Test {
protected:
    // Has to come before the first enqueue or arm, since delays requested earlier would not go to
    // the manual clock.
    void SetUp() override { scheduler.setTimeoutScheduler(timeouts.scheduler()); }

    // A static coroutine that takes its id by value, so the id lives in the coroutine frame and
    // survives a suspension. The body runs up to its first suspension inside the call, which is
    // why tests may look at connected straight after enqueue.
    static QCoro::Task<void> connect(SyncQueueSchedulerTest* self, QString deviceId)
    {
        self->connected.append(deviceId);
        if (self->onConnect)
            self->onConnect(deviceId);
        // Read only after onConnect has run, so a test's hook can still decide for this very
        // device whether its step hangs. The awaiter is a named local and therefore lives in the
        // frame for as long as the step is suspended.
        if (self->hangingConnect) {
            OneShotWait<bool>::Awaiter awaiter { self->hangingConnect };
            co_await awaiter;
        }
        if (self->raisingConnect.contains(deviceId))
            throw std::runtime_error("signalling server gone");
    }

    // Runs the event loop until the scheduler has started `expected`, in that order.
    bool connectedTo(const QStringList& expected)
    {
        // Compares the whole list, so a start out of order or one device too many fails just as a
        // missing one does, after two seconds.
        return waitUntil([&] { return connected == expected; }, std::chrono::seconds(2));
    }
    // Gives queued resumptions their turn; nothing here depends on real time.
    static void settleEvents() { pumpEvents(milliseconds(20)); }

    ManualTimeouts timeouts;
    QStringList connected;
    QStringList timedOut;
    std::function<void(const QString&)> onConnect;
    std::shared_ptr<OneShotWait<bool>> hangingConnect;
    QStringList raisingConnect;
    // Declared last and so destroyed first: both callbacks reach the recording members above
    // through this, and the scheduler takes its delays from timeouts.
    SyncQueueScheduler scheduler { [this](QString id) { return connect(this, std::move(id)); },
        [this](const QString& id) {
            // Runs from inside the scheduler's own time-out, so notifySettled is called
            // re-entrantly here, with the id already recorded.
            timedOut.append(id);
            scheduler.notifySettled(id);
        } };
};

TEST_F(SyncQueueSchedulerTest, DevicesRunOnceEachInOrderAndTheCurrentOneMayQueueAgain)
{
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    // B is already queued, so this second request is dropped. A is accepted on the next line
    // because it is running and no longer in the queue, which leaves [B, A].
    scheduler.enqueue(B);
    scheduler.enqueue(A);
    EXPECT_EQ(connected, QStringList { A });
    EXPECT_EQ(scheduler.current(), A);
    EXPECT_EQ(scheduler.queue(), (QStringList { B, A }));
    EXPECT_TRUE(scheduler.isWaiting());

    scheduler.notifySettled(A);
    ASSERT_TRUE(connectedTo({ A, B }));
    // Queued while B runs, C lands behind the A that is still waiting, so the remaining order is
    // A, then C.
    scheduler.enqueue(C);
    scheduler.notifySettled(B);
    ASSERT_TRUE(connectedTo({ A, B, A }));
    scheduler.notifySettled(A);
    ASSERT_TRUE(connectedTo({ A, B, A, C }));
    scheduler.notifySettled(C);
    ASSERT_TRUE(waitUntil([&] { return !scheduler.isRunning(); }));
    EXPECT_EQ(scheduler.current(), std::nullopt);
    EXPECT_EQ(timeouts.now(), milliseconds(0));

    // An idle scheduler starts again with the next id.
    scheduler.enqueue(B);
    EXPECT_EQ(connected.last(), B);
}

TEST_F(SyncQueueSchedulerTest, ADeviceThatFailsWhileBeingDialledDoesNotHoldTheQueue)
{
    onConnect = [this](const QString& id) {
        // The report arrives while A's step is still on the stack. The scheduler has to remember
        // it, or A's wait would begin after its only report and hold B back until the settle
        // time-out.
        if (id == A)
            scheduler.notifySettled(id); // the engine reports failed before the wait begins
    };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    ASSERT_TRUE(connectedTo({ A, B }));
    EXPECT_EQ(timeouts.now(), milliseconds(0));
    EXPECT_EQ(scheduler.current(), B);
    EXPECT_TRUE(scheduler.isWaiting());
}

TEST_F(SyncQueueSchedulerTest, APeerThatNeverConnectsFailsAfter25SecondsAndTheNextStarts)
{
    // The step itself returns at once, so the timer it arms keeps running while the scheduler is
    // already in the settle wait.
    onConnect = [this](const QString& id) { scheduler.armConnectTimeout(id); };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    EXPECT_TRUE(scheduler.hasConnectTimer(A));
    timeouts.advance(SyncQueueScheduler::connectTimeout - milliseconds(1));
    settleEvents();
    EXPECT_TRUE(timedOut.isEmpty());
    EXPECT_EQ(connected, QStringList { A });

    timeouts.advance(milliseconds(1));
    // The timer fires inside advance, so this holds without an event loop turn; starting B does
    // need one.
    EXPECT_EQ(timedOut, QStringList { A });
    EXPECT_FALSE(scheduler.hasConnectTimer(A));
    ASSERT_TRUE(connectedTo({ A, B }));

    // B's channel opens in time: its timer is cancelled and only the settle wait remains.
    scheduler.cancelConnectTimeout(B);
    // B started at 25 s and the clock now reads 50 s, so its cancelled timer would have fired
    // here, while its 40 second settle wait still has 15 s to go.
    timeouts.advance(SyncQueueScheduler::connectTimeout);
    settleEvents();
    EXPECT_EQ(timedOut, QStringList { A });
}

TEST_F(SyncQueueSchedulerTest, ArmingAgainRestartsTheConnectTimer)
{
    scheduler.armConnectTimeout(A);
    timeouts.advance(milliseconds(10'000));
    scheduler.armConnectTimeout(A);
    // The clock reaches 34 999 ms, well past the 25 000 at which the first timer was due. The
    // second one, armed at 10 000, is due at 35 000. Nothing is queued here, so connect timers
    // work without a running device.
    timeouts.advance(milliseconds(24'999));
    EXPECT_TRUE(timedOut.isEmpty());
    timeouts.advance(milliseconds(1));
    EXPECT_EQ(timedOut, QStringList { A });
    timeouts.advance(milliseconds(60'000));
    EXPECT_EQ(timedOut, QStringList { A });
}

TEST_F(SyncQueueSchedulerTest, ADeviceStillExchangingIsLeftAfter40SecondsAndItsLateReportChangesNothing)
{
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    scheduler.enqueue(C);
    // At 39 999 ms A still holds the queue; the next millisecond releases it without any report.
    timeouts.advance(SyncQueueScheduler::settleTimeout - milliseconds(1));
    settleEvents();
    EXPECT_EQ(connected, QStringList { A });

    timeouts.advance(milliseconds(1));
    ASSERT_TRUE(connectedTo({ A, B }));
    EXPECT_EQ(scheduler.current(), B);

    // A finishes in the background: B's wait and the queue stay as they are.
    scheduler.notifySettled(A);
    settleEvents();
    EXPECT_EQ(connected, (QStringList { A, B }));
    EXPECT_EQ(scheduler.current(), B);
    EXPECT_TRUE(scheduler.isWaiting());
    EXPECT_EQ(scheduler.queue(), QStringList { C });

    // B's own 40 seconds count from the start of its wait.
    timeouts.advance(SyncQueueScheduler::settleTimeout - milliseconds(1));
    settleEvents();
    EXPECT_EQ(connected, (QStringList { A, B }));
    scheduler.notifySettled(B);
    ASSERT_TRUE(connectedTo({ A, B, C }));
}

TEST_F(SyncQueueSchedulerTest, AReportForADeviceNeitherCurrentNorAwaitedOnlyCancelsItsTimer)
{
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    scheduler.armConnectTimeout(C);
    scheduler.notifySettled(C);
    EXPECT_FALSE(scheduler.hasConnectTimer(C));
    settleEvents();
    EXPECT_EQ(connected, QStringList { A });
    EXPECT_EQ(scheduler.current(), A);
    EXPECT_TRUE(scheduler.isWaiting());
    EXPECT_EQ(scheduler.queue(), QStringList { B });
    // C's timer would be due now had the report not cancelled it. A is 25 s into its 40 second
    // wait and stays current.
    timeouts.advance(SyncQueueScheduler::connectTimeout);
    EXPECT_TRUE(timedOut.isEmpty());
    // A queued device that reports early does not release its later wait either.
    scheduler.notifySettled(B);
    scheduler.notifySettled(A);
    ASSERT_TRUE(connectedTo({ A, B }));
    settleEvents();
    EXPECT_TRUE(scheduler.isWaiting());
}

TEST_F(SyncQueueSchedulerTest, ClearLeavesTheCurrentDeviceAndItsWaitRunning)
{
    onConnect = [this](const QString& id) { scheduler.armConnectTimeout(id); };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    scheduler.armConnectTimeout(C);
    // Clearing drops the queue and all connect timers, the current device's included, but A's
    // settle wait goes on.
    scheduler.clear();
    EXPECT_TRUE(scheduler.queue().isEmpty());
    EXPECT_FALSE(scheduler.hasConnectTimer(A));
    EXPECT_FALSE(scheduler.hasConnectTimer(C));
    EXPECT_EQ(scheduler.current(), A);
    EXPECT_TRUE(scheduler.isWaiting());

    // Ids queued after the clear run once the current device is done.
    scheduler.enqueue(C);
    // Long enough for both cleared timers to have fired, yet shorter than A's settle wait, so A
    // must still be the only device started.
    timeouts.advance(SyncQueueScheduler::connectTimeout);
    settleEvents();
    EXPECT_TRUE(timedOut.isEmpty());
    EXPECT_EQ(connected, QStringList { A });
    scheduler.notifySettled(A);
    ASSERT_TRUE(connectedTo({ A, C }));
}

TEST_F(SyncQueueSchedulerTest, DisposeEndsAPendingWaitAtOnceAndNoTimerFiresAfterwards)
{
    onConnect = [this](const QString& id) { scheduler.armConnectTimeout(id); };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    scheduler.armConnectTimeout(C);
    scheduler.dispose();
    ASSERT_TRUE(waitUntil([&] { return !scheduler.isRunning(); }));
    EXPECT_FALSE(scheduler.isWaiting());
    EXPECT_EQ(scheduler.current(), std::nullopt);
    EXPECT_EQ(timeouts.now(), milliseconds(0));

    // Far beyond both limits, once before and once after the new requests: a disposed scheduler
    // lets no old timer fire and accepts neither an id nor a timer.
    timeouts.advance(milliseconds(600'000));
    scheduler.enqueue(C);
    scheduler.armConnectTimeout(B);
    timeouts.advance(milliseconds(600'000));
    settleEvents();
    EXPECT_TRUE(timedOut.isEmpty());
    EXPECT_EQ(connected, QStringList { A });
}

TEST_F(SyncQueueSchedulerTest, DisposeDuringAConnectionStepStartsNoWait)
{
    hangingConnect = std::make_shared<OneShotWait<bool>>();
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    EXPECT_EQ(connected, QStringList { A });
    EXPECT_FALSE(scheduler.isWaiting());
    // Disposal comes first and the step ends second, so the loop resumes into a scheduler already
    // disposed and must leave without waiting for A or starting B.
    scheduler.dispose();
    hangingConnect->finish(true);
    ASSERT_TRUE(waitUntil([&] { return !scheduler.isRunning(); }));
    EXPECT_FALSE(scheduler.isWaiting());
    // Only the connection step's own limit was ever set, no settle wait.
    EXPECT_EQ(timeouts.requestedDelays(), std::vector<milliseconds> { SyncQueueScheduler::connectTimeout });
    EXPECT_EQ(connected, QStringList { A });
}

TEST_F(SyncQueueSchedulerTest, AConnectionStepThatNeverEndsFailsAtTheConnectTimeOutAndTheNextStarts)
{
    // A second handle on A's step, because hangingConnect is reset as soon as B's step starts and
    // the test still has to end A's step later.
    const auto stepOfA = std::make_shared<OneShotWait<bool>>();
    hangingConnect = stepOfA;
    onConnect = [this](const QString& id) {
        if (id != A)
            hangingConnect.reset();
    };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    timeouts.advance(SyncQueueScheduler::connectTimeout - milliseconds(1));
    settleEvents();
    EXPECT_TRUE(timedOut.isEmpty());
    EXPECT_EQ(connected, QStringList { A });

    // No connect timer was armed by the test: the limit that fires here is the one the scheduler
    // puts on the step itself.
    timeouts.advance(milliseconds(1));
    EXPECT_EQ(timedOut, QStringList { A });
    ASSERT_TRUE(connectedTo({ A, B }));
    ASSERT_TRUE(waitUntil([&] { return scheduler.isWaiting(); }));
    EXPECT_EQ(scheduler.current(), B);

    // A's step ends late and changes nothing.
    stepOfA->finish(true);
    settleEvents();
    EXPECT_EQ(scheduler.current(), B);
    EXPECT_TRUE(scheduler.isWaiting());
    EXPECT_EQ(timedOut, QStringList { A });
    scheduler.notifySettled(B);
    ASSERT_TRUE(waitUntil([&] { return !scheduler.isRunning(); }));
}

TEST_F(SyncQueueSchedulerTest, AConnectionStepThatRaisesDoesNotStopTheQueue)
{
    // The step records A before it throws, so A still shows in connected. The scheduler skips its
    // wait and goes on to B with the clock at zero.
    raisingConnect = { A };
    scheduler.enqueue(A);
    scheduler.enqueue(B);
    ASSERT_TRUE(connectedTo({ A, B }));
    EXPECT_EQ(scheduler.current(), B);
    EXPECT_TRUE(scheduler.isRunning());
    scheduler.notifySettled(B);
    ASSERT_TRUE(waitUntil([&] { return !scheduler.isRunning(); }));
    EXPECT_EQ(timeouts.now(), milliseconds(0));
}

TEST(SyncQueueSchedulerLifetime, ASchedulerDestroyedDuringAWaitEndsItsLoopQuietly)
{
    ManualTimeouts timeouts;
    int connects = 0;
    auto connect = [&connects](QString) -> QCoro::Task<void> {
        ++connects;
        // The inner coroutine lambda captures nothing, so its task does not depend on the
        // temporary closure, which is gone once this call returns.
        return []() -> QCoro::Task<void> { co_return; }();
    };
    {
        // Lives in an inner scope so that it is destroyed in the middle of A's wait, with B queued
        // and B's timer armed, while the clock outlives it.
        SyncQueueScheduler scheduler(connect, [](const QString&) { ADD_FAILURE() << "timer fired"; });
        scheduler.setTimeoutScheduler(timeouts.scheduler());
        scheduler.enqueue(A);
        scheduler.enqueue(B);
        scheduler.armConnectTimeout(B);
        EXPECT_TRUE(scheduler.isWaiting());
    }
    // Lets anything the destruction queued run before the clock passes every delay. One connect in
    // total means the loop did not go on to B.
    pumpEvents(milliseconds(20));
    timeouts.advance(milliseconds(600'000));
    EXPECT_EQ(connects, 1);
}

} // namespace
