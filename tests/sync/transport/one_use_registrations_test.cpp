// Each paired device's sync has a registration of its own to challenge from: a new sync's takes
// the place of the one before, a channel that failed through it ends it, another device's sync is
// left alone, and none outlives its lifetime. One that is done stays on the server, quiet, for its
// linger (the server hands back to an id what it could not deliver for it), and is left then.

#include "peer_rtc/local_signaling.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"
#include "sync/transport/one_use_registrations.h"
#include "sync/transport/retired_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace one_use_registrations_rows {

using namespace std::chrono_literals;

// What a row does: open or close a device's registration, open one the server never confirms,
// end it for a channel through the registration it holds now (`atHeld`) or through another, or
// let time pass.
struct Step {
    enum Kind { open, unconfirmed, close, closeIfAt, pass } kind;
    const char* deviceId = "";
    bool atHeld = true;
    std::chrono::milliseconds passing {};
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    // The devices still holding an open registration at the end.
    std::vector<const char*> held;
    // The registrations still on the server at the end, held or quiet.
    int registered;
};

class OneUseRegistrationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }
};

TEST_F(OneUseRegistrationsTest, EachSyncHoldsOneRegistrationUntilItIsDone)
{
    const Row rows[] = {
        { "a new sync's registration takes the place of the one before",
            { { Step::open, "dev-a" }, { Step::open, "dev-a" } }, { "dev-a" }, 2 },
        { "the one before, its linger over, is left",
            { { Step::open, "dev-a" }, { Step::open, "dev-a" }, { Step::pass, "", true, 8s } }, { "dev-a" },
            1 },
        { "a channel that failed through another registration leaves it alone",
            { { Step::open, "dev-a" }, { Step::closeIfAt, "dev-a", false } }, { "dev-a" }, 1 },
        { "a channel that failed through it ends it",
            { { Step::open, "dev-a" }, { Step::closeIfAt, "dev-a", true } }, {}, 1 },
        { "one device's sync leaves another's alone",
            { { Step::open, "dev-a" }, { Step::open, "dev-b" }, { Step::close, "dev-a" } }, { "dev-b" }, 2 },
        { "its lifetime over, it is done", { { Step::open, "dev-a" }, { Step::pass, "", true, 40s } }, {},
            1 },
        { "its lifetime and linger over, it is left",
            { { Step::open, "dev-a" }, { Step::pass, "", true, 40s }, { Step::pass, "", true, 8s } }, {}, 0 },
        { "short of its linger, it stays",
            { { Step::open, "dev-a" }, { Step::close, "dev-a" }, { Step::pass, "", true, 7s } }, {}, 1 },
        { "short of its lifetime, it stays", { { Step::open, "dev-a" }, { Step::pass, "", true, 39s } },
            { "dev-a" }, 1 },
        { "closing what is not held does nothing", { { Step::close, "dev-a" } }, {}, 0 },
        // Nothing went out from its id, so nothing can come back for it.
        { "one the server never confirmed is left at once", { { Step::unconfirmed, "dev-a" } }, {}, 0 },
        { "of many syncs in a row, only the latest few linger",
            std::vector<Step>(OneUseRegistrations::kMaxLingering + 3, Step { Step::open, "dev-a" }),
            { "dev-a" }, int(OneUseRegistrations::kMaxLingering) + 1 },
    };
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    server.setAutoOpen(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = server.clientCount();
        const auto registered = [&] {
            int open = 0;
            for (int i = before; i < server.clientCount(); ++i)
                open += !server.client(i).closed;
            return open;
        };
        ManualTimeouts time;
        RetiredPeers retired;
        PeerTransportOptions options;
        options.signaling = localSignaling(server.port());
        options.oneUseLifetime = 40s;
        options.oneUseLinger = 8s;
        OneUseRegistrations seats(
            options, time.scheduler(), 12'000, retired, [](peer_rtc::Peer&, QString, QObject*) {});
        // Every id a device was given, so that none of them is found again once replaced.
        std::map<QString, QStringList> given;
        for (const Step& step : row.steps) {
            const QString deviceId = QString::fromLatin1(step.deviceId);
            switch (step.kind) {
            case Step::open: {
                std::optional<OneUseRegistration*> opened;
                auto opening = [&]() -> QCoro::Task<void> {
                    auto asking = seats.open(deviceId);
                    opened = co_await std::move(asking);
                };
                auto running = opening();
                ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 10s));
                ASSERT_TRUE(*opened);
                given[deviceId] << (*opened)->peerId();
                break;
            }
            case Step::unconfirmed: {
                server.setAutoOpen(false);
                const int clients = server.clientCount();
                std::optional<OneUseRegistration*> opened;
                auto opening = [&]() -> QCoro::Task<void> {
                    auto asking = seats.open(deviceId);
                    opened = co_await std::move(asking);
                };
                auto running = opening();
                const bool connected = waitUntil([&] { return server.clientCount() > clients; }, 10s);
                time.advance(options.registrationTimeout);
                const bool ended = waitUntil([&] { return opened.has_value(); }, 10s);
                server.setAutoOpen(true);
                ASSERT_TRUE(connected && ended);
                ASSERT_FALSE(*opened);
                break;
            }
            case Step::close:
                seats.close(deviceId);
                break;
            case Step::closeIfAt:
                seats.closeIfAt(deviceId,
                    step.atHeld ? seats.peerIdOf(deviceId) : QStringLiteral("MW-MEET-0123456789abcdef"));
                break;
            case Step::pass:
                time.advance(step.passing);
                break;
            }
            pumpEvents(10ms);
        }
        for (const auto& [deviceId, ids] : given) {
            SCOPED_TRACE(deviceId.toStdString());
            const bool held = std::any_of(row.held.begin(), row.held.end(),
                [&](const char* id) { return deviceId == QLatin1String(id); });
            EXPECT_EQ(seats.peerIdOf(deviceId), held ? ids.last() : QString());
            // Only the newest is ever found by its id, and only while it is held.
            for (const QString& id : ids)
                EXPECT_EQ(seats.peerAt(id) != nullptr, held && id == ids.last()) << id.toStdString();
        }
        // A registration left a moment ago is seen gone by the server once its close arrives.
        pumpEvents(200ms);
        EXPECT_TRUE(waitUntil([&] { return registered() == row.registered; }, 5s)) << registered();
        seats.releaseAll();
        retired.releaseAll();
        pumpEvents(50ms);
    }
}

} // namespace one_use_registrations_rows
