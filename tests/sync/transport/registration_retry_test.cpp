// A registration the signalling server lost comes back for as long as the transport runs: quickly
// at first, then every slow pause; at once when the network is back; never again once the
// transport is gone. A server that confirms and drops at once gets no more than the schedule, and
// only a registration that held for a while starts the schedule over.

#include "peer_rtc/local_signaling.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"
#include "sync/network_return_watch.h"
#include "sync/transport/peer_transport.h"
#include "sync/transport/registration_retry_schedule.h"
#include "transport_fixture.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

TEST(RegistrationRetryScheduleTest, QuickPausesFirstThenTheSlowOneWithinItsJitter)
{
    RegistrationRetrySchedule schedule;
    schedule.quick = { 2s, 5s };
    schedule.slow = 3min;
    schedule.jitter = 1min;
    struct Case {
        int index;
        double unit;
        Ms expected;
    };
    const std::vector<Case> cases {
        { 0, 0.5, 2s },
        { 0, 0.99, 2s },
        { 1, 0.0, 5s },
        { 2, 0.0, 2min },
        { 2, 0.5, 3min },
        { 2, 1.0, 4min },
        { 9, 0.25, 150s },
        // A draw outside [0, 1) stays within the jitter.
        { 3, -5.0, 2min },
        { 3, 7.0, 4min },
        { -1, 0.5, 3min },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "try " << c.index << " draw " << c.unit);
        EXPECT_EQ(schedule.delayBefore(c.index, c.unit), c.expected);
    }
    EXPECT_EQ(schedule.steady(), 4min);
    EXPECT_EQ(schedule.peerSteady(), 2min);

    // A jitter larger than the pause never makes it negative.
    schedule.jitter = 10min;
    EXPECT_EQ(schedule.delayBefore(5, 0.0), Ms(0));
    // Without quick pauses the slow one comes at once.
    schedule.quick.clear();
    schedule.jitter = Ms(0);
    EXPECT_EQ(schedule.delayBefore(0, 0.3), 3min);
}

// The app's schedule: the Peer's own tries first, then tries every few minutes at most.
TEST(RegistrationRetryScheduleTest, TheDefaultIsQuickAtFirstAndMinutesApartAfterwards)
{
    const RegistrationRetrySchedule schedule;
    EXPECT_FALSE(schedule.reregisterDelaysMs.empty());
    ASSERT_FALSE(schedule.quick.empty());
    EXPECT_LE(schedule.quick.front(), 5s);
    for (double unit : { 0.0, 0.5, 0.999 }) {
        const Ms slow = schedule.delayBefore(int(schedule.quick.size()), unit);
        EXPECT_GE(slow, 1min);
        EXPECT_LE(slow, 5min);
    }
    EXPECT_GE(schedule.steady(), schedule.delayBefore(99, 0.999));
    EXPECT_LE(schedule.peerSteady(), schedule.delayBefore(99, 0.0));
    EXPECT_GE(schedule.peerSteady(), 1min);
}

// Only a change to online from anything less (not yet known included) is a return.
TEST(NetworkReturnWatchTest, OnlyAChangeToOnlineIsAReturn)
{
    using R = QNetworkInformation::Reachability;
    struct Case {
        std::vector<R> reports;
        int returns;
    };
    const std::vector<Case> cases {
        { { R::Online }, 1 },
        { { R::Online, R::Online }, 1 },
        { { R::Disconnected, R::Online }, 1 },
        { { R::Online, R::Disconnected, R::Online }, 2 },
        { { R::Online, R::Local, R::Site, R::Online }, 2 },
        { { R::Disconnected, R::Local, R::Site }, 0 },
        { { R::Unknown, R::Disconnected }, 0 },
    };
    for (const Case& c : cases) {
        int returns = 0;
        NetworkReturnWatch watch([&returns] { ++returns; });
        for (R r : c.reports)
            watch.onReachability(r);
        EXPECT_EQ(returns, c.returns) << "after " << c.reports.size() << " reports";
    }
}

// One device on the scripted server, with the transport's timers on a manual clock. The server
// takes registrations while `up`; while it is away every websocket is closed as it comes, as a
// server that is gone is met by a refused connection.
class RegistrationRetryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server, [this](int index) {
            if (!up) {
                server.closeClient(index);
                return;
            }
            if (silent)
                return;
            server.sendJson(index, Json { { "type", "OPEN" } });
            if (dropsAfterOpen)
                server.closeClient(index);
        });
        makeTransport();
    }

    // The device's transport, afresh.
    void makeTransport()
    {
        device.deviceId = QStringLiteral("dev-b");
        device.paired = { QStringLiteral("dev-a") };
        device.secrets[QStringLiteral("dev-a")] = QByteArray(32, '\x42');
        PeerTransport::Options o;
        o.signaling = localSignaling(server.port());
        o.scheduler = timeouts.scheduler();
        // The Peer's own tries under the same token are the Peer's tests: here it gives up at once.
        o.retry.reregisterDelaysMs = {};
        o.retry.quick = { 2s, 5s };
        o.retry.slow = 60s;
        o.retry.jitter = Ms(0);
        device.transport = std::make_unique<PeerTransport>(
            LocalIdentity { device.deviceId, QStringLiteral("B") }, device.callbacks(), std::move(o));
    }

    void TearDown() override
    {
        if (device.transport)
            await(device.transport->dispose());
        device.transport.reset();
        pumpEvents(50ms);
    }

    // The server ends the registration's websocket; the transport notices and waits for its
    // next try.
    void loseRegistration()
    {
        ASSERT_TRUE(device.transport->hasPeer());
        server.closeClient(server.clientCount() - 1);
        ASSERT_TRUE(waitUntil([&] { return !device.transport->hasPeer(); }));
        ASSERT_TRUE(waitUntil([&] { return device.transport->registrationRetryPending(); }));
    }

    enum class Then { fails, holds };
    // No try before `pause` has passed since the last one was scheduled; one right at it. Then
    // until it has settled: failed (or dropped) with the next one scheduled, or held.
    void expectTryAfter(Ms pause, Then then = Then::fails)
    {
        const int before = server.clientCount();
        timeouts.advance(pause - 1ms);
        pumpEvents(100ms);
        EXPECT_EQ(server.clientCount(), before) << "a try before " << pause.count() << " ms";
        timeouts.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() == before + 1; }))
            << "no try at " << pause.count() << " ms";
        if (then == Then::holds)
            ASSERT_TRUE(waitUntil([&] { return device.transport->hasPeer(); }));
        else
            ASSERT_TRUE(waitUntil([&] { return device.transport->registrationRetryPending(); }));
    }

    // The peer id each websocket asked for, in order.
    QStringList registeredIds() const
    {
        QStringList ids;
        for (int i = 0; i < server.clientCount(); ++i)
            ids << QUrlQuery(server.client(i).requestUrl).queryItemValue(QStringLiteral("id"));
        return ids;
    }

    ScriptedSignalingServer server;
    ManualTimeouts timeouts;
    TransportDevice device;
    bool up = true;
    bool dropsAfterOpen = false;
    // The server takes the websocket and says nothing yet.
    bool silent = false;
};

TEST_F(RegistrationRetryTest, ALostRegistrationIsTriedOnTheScheduleUntilTheServerIsBack)
{
    ASSERT_TRUE(await(device.transport->ensurePeer()));
    up = false;
    loseRegistration();
    for (const Ms pause : { Ms(2s), Ms(5s), Ms(60s), Ms(60s), Ms(60s) }) {
        expectTryAfter(pause);
        EXPECT_FALSE(device.transport->hasPeer());
    }
    // Back: the next try holds, and nothing more is tried.
    up = true;
    expectTryAfter(60s, Then::holds);
    EXPECT_FALSE(device.transport->registrationRetryPending());
    const int held = server.clientCount();
    timeouts.advance(30min);
    pumpEvents(100ms);
    EXPECT_EQ(server.clientCount(), held);
    // Always this device's own id: nothing it left is asked for, nothing new is drawn.
    EXPECT_EQ(registeredIds(), QStringList(held, QStringLiteral("MW-dev-b")));
    // The retries told no device anything: none was being synced.
    EXPECT_TRUE(device.errors.isEmpty()) << device.errors.join('|').toStdString();
}

// A first registration that cannot reach the server (the app started off the network) is tried
// again the same way.
TEST_F(RegistrationRetryTest, AFirstRegistrationThatFailedIsTriedAgainToo)
{
    up = false;
    EXPECT_FALSE(await(device.transport->ensurePeer()));
    ASSERT_TRUE(device.transport->registrationRetryPending());
    expectTryAfter(2s);
    up = true;
    expectTryAfter(5s, Then::holds);
}

// Each registration is confirmed and dropped at once: it costs the server one websocket per
// step of the schedule, never one per quick pause.
TEST_F(RegistrationRetryTest, AServerThatConfirmsAndDropsGetsNoMoreThanTheSchedule)
{
    ASSERT_TRUE(await(device.transport->ensurePeer()));
    dropsAfterOpen = true;
    loseRegistration();
    for (const Ms pause : { Ms(2s), Ms(5s), Ms(60s), Ms(60s), Ms(60s), Ms(60s) })
        expectTryAfter(pause);
    EXPECT_EQ(server.clientCount(), 7);
}

// A registration that held through the schedule's steady time is tried quickly again at its
// next loss; one that did not goes on where the schedule was.
TEST_F(RegistrationRetryTest, OnlyARegistrationThatHeldStartsTheScheduleOver)
{
    ASSERT_TRUE(await(device.transport->ensurePeer()));
    up = false;
    loseRegistration();
    expectTryAfter(2s);
    up = true;
    expectTryAfter(5s, Then::holds);

    // Lost again before it held for the steady time: the slow pause.
    timeouts.advance(30s);
    loseRegistration();
    expectTryAfter(60s, Then::holds);

    // Held for the steady time (the slow pause with its jitter, here 60 s): quick again.
    timeouts.advance(60s);
    pumpEvents(50ms);
    loseRegistration();
    expectTryAfter(2s, Then::holds);
}

// The network is back: the waiting try is taken at once, and the one that waited does nothing
// when its time comes. A transport disposed during a wait never tries again.
TEST_F(RegistrationRetryTest, TheNetworkBackTriesAtOnceAndADisposedTransportNeverAgain)
{
    ASSERT_TRUE(await(device.transport->ensurePeer()));
    up = false;
    loseRegistration();
    expectTryAfter(2s);
    up = true;
    const int before = server.clientCount();
    device.transport->retryRegistrationsNow();
    ASSERT_TRUE(waitUntil([&] { return device.transport->hasPeer(); }));
    EXPECT_EQ(server.clientCount(), before + 1);
    timeouts.advance(10min);
    pumpEvents(100ms);
    EXPECT_EQ(server.clientCount(), before + 1);
    // Nothing waits: a network back now tries nothing.
    device.transport->retryRegistrationsNow();
    pumpEvents(100ms);
    EXPECT_EQ(server.clientCount(), before + 1);

    up = false;
    loseRegistration();
    const int gone = server.clientCount();
    await(device.transport->dispose());
    device.transport->retryRegistrationsNow();
    timeouts.advance(1h);
    pumpEvents(200ms);
    EXPECT_EQ(server.clientCount(), gone);
}

// A sync that asks for the registration while a try of our own is under way waits for the
// server's word on that try, rather than failing beside it or starting a second; the transport
// let go meanwhile ends the wait at once.
TEST_F(RegistrationRetryTest, ASyncMeetingATryUnderWayHasItsWordAndADisposeEndsTheWaitAtOnce)
{
    for (const bool answered : { true, false }) {
        SCOPED_TRACE(answered ? "the server answers" : "the transport is let go");
        if (!device.transport)
            makeTransport();
        silent = false;
        up = true;
        ASSERT_TRUE(await(device.transport->ensurePeer()));
        up = false;
        loseRegistration();
        up = true;
        silent = true;
        const int before = server.clientCount();
        timeouts.advance(2s);
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() == before + 1; }));
        EXPECT_FALSE(device.transport->hasPeer());

        std::optional<bool> heard;
        auto asking = [](PeerTransport* t, std::optional<bool>* out) -> QCoro::Task<void> {
            auto ensuring = t->ensurePeer();
            *out = co_await std::move(ensuring);
        }(device.transport.get(), &heard);
        pumpEvents(100ms);
        EXPECT_FALSE(heard.has_value());
        // Nothing of its own was started beside the try.
        EXPECT_EQ(server.clientCount(), before + 1);
        if (answered) {
            server.sendJson(server.clientCount() - 1, Json { { "type", "OPEN" } });
            ASSERT_TRUE(waitUntil([&] { return heard.has_value(); }));
            EXPECT_TRUE(*heard);
            EXPECT_TRUE(device.transport->hasPeer());
            EXPECT_EQ(server.clientCount(), before + 1);
            await(device.transport->dispose());
            device.transport.reset();
        } else {
            await(device.transport->dispose());
            // Well within the try's own limit, which the manual clock never reaches.
            ASSERT_TRUE(waitUntil([&] { return heard.has_value(); }, 2s));
            EXPECT_FALSE(*heard);
        }
    }
}

} // namespace
