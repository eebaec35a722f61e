// What a paired device's offers and dial requests may cost this device: a few admissions per
// window, given back by a connection that proved itself; a few dial requests read per window,
// each heard once, only with the pair secret and while fresh.

#include "support/manual_timeouts.h"
#include "sync/transport/admission_counter.h"
#include "sync/transport/dial_request.h"
#include "sync/transport/dial_request_gate.h"

#include <gtest/gtest.h>

#include <functional>

namespace admission_gates_rows {

using namespace std::chrono_literals;

const QString kDevice = QStringLiteral("dev-b");
const QString kOwn = QStringLiteral("dev-a");
const QByteArray kSecret(32, '\x42');
// Milliseconds, used both to make a request and as the time of hearing it, so freshness never
// depends on the real clock.
constexpr qint64 kNow = 1'800'000'000'000;

// Every row starts with a new counter, applies its steps, then asks whether one more admission for
// kDevice would fit. Two counts fill the 20 s window.
TEST(AdmissionCounterTest, AFewPerWindowAndAProvenConnectionGivesItsBack)
{
    struct Row {
        const char* name;
        std::function<void(AdmissionCounter&, ManualTimeouts&)> steps;
        bool room;
    };
    const auto twice = [](AdmissionCounter& c, ManualTimeouts&) {
        c.count(kDevice);
        c.count(kDevice);
    };
    const Row rows[] = {
        { "none yet", [](AdmissionCounter&, ManualTimeouts&) {}, true },
        { "one", [](AdmissionCounter& c, ManualTimeouts&) { c.count(kDevice); }, true },
        { "two: full", twice, false },
        { "two, one given back",
            [&](AdmissionCounter& c, ManualTimeouts& t) {
                // Two counts less one given back leave one, which is under the limit again.
                twice(c, t);
                c.giveBack(kDevice);
            },
            true },
        { "two, the window passed",
            [&](AdmissionCounter& c, ManualTimeouts& t) {
                twice(c, t);
                // Exactly the window's length is enough to free the room; the next row stops one
                // second earlier, at 19 s, and is still full.
                t.advance(20s);
            },
            true },
        { "two, short of the window",
            [&](AdmissionCounter& c, ManualTimeouts& t) {
                twice(c, t);
                t.advance(19s);
            },
            false },
        { "given back before any was counted changes nothing",
            [&](AdmissionCounter& c, ManualTimeouts& t) {
                // A give-back at zero must not be saved up as credit. If the count went to -1, the
                // two that follow would bring it to 1 and leave room, where the row expects none.
                c.giveBack(kDevice);
                twice(c, t);
            },
            false },
        { "another device's count is its own",
            [](AdmissionCounter& c, ManualTimeouts&) {
                // Fills the window of dev-c, while the check below asks about kDevice, so a count
                // shared between devices would fail here.
                c.count(QStringLiteral("dev-c"));
                c.count(QStringLiteral("dev-c"));
            },
            true },
        { "cleared",
            [&](AdmissionCounter& c, ManualTimeouts& t) {
                twice(c, t);
                c.clear();
            },
            true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualTimeouts time;
        // The counter takes its 20 s window from the manual scheduler, so time passes only through
        // advance(). The clock is declared first and therefore outlives the counter.
        AdmissionCounter counter(time.scheduler(), 20s);
        row.steps(counter, time);
        EXPECT_EQ(counter.hasRoom(kDevice), row.room);
    }
}

// The base case is a fresh request under the right secret, and the refused rows change one thing
// about it: the secret, the sender, the time, the shape or what the gate read before.
TEST(DialRequestGateTest, HeardOnceWithTheSecretWhileFreshAndAFewPerWindow)
{
    // Made once and shared by the rows, so hearing it in a row's first step and again in the check
    // presents the identical payload.
    const Json fresh = DialRequest::make(kSecret, kDevice, kOwn, kNow).toPayload();
    struct Row {
        const char* name;
        // What was read before, within the same window.
        std::function<void(DialRequestGate&, ManualTimeouts&)> before;
        Json payload;
        QByteArray secret;
        // The hearing device's time. The stale row sets it to kFreshnessMs + 1 after the request
        // was made, one millisecond past the limit.
        qint64 nowMs;
        bool heard;
    };
    const auto nothing = [](DialRequestGate&, ManualTimeouts&) {};
    // Uses up the window's share with empty objects. None of them is a valid request, so the row
    // that expects a refusal afterwards shows that reading counts, not only accepting. The loop
    // follows kMaxPerWindow.
    const auto eightOthers = [](DialRequestGate& g, ManualTimeouts&) {
        for (int i = 0; i < DialRequestGate::kMaxPerWindow; ++i)
            g.hear(kDevice, kOwn, kSecret, Json::object(), kNow);
    };
    const Row rows[] = {
        { "fresh, with the secret", nothing, fresh, kSecret, kNow, true },
        { "heard before",
            [&](DialRequestGate& g, ManualTimeouts&) { g.hear(kDevice, kOwn, kSecret, fresh, kNow); }, fresh,
            kSecret, kNow, false },
        { "under another secret", nothing, fresh, QByteArray(32, '\x17'), kNow, false },
        { "without a secret", nothing, fresh, {}, kNow, false },
        { "from another device", nothing,
            DialRequest::make(kSecret, QStringLiteral("dev-c"), kOwn, kNow).toPayload(), kSecret, kNow,
            false },
        { "stale", nothing, fresh, kSecret, kNow + DialRequest::kFreshnessMs + 1, false },
        { "malformed", nothing, Json { { "nonce", 1 } }, kSecret, kNow, false },
        { "after the window's share was read", eightOthers, fresh, kSecret, kNow, false },
        { "after the window's share, the window passed",
            [&](DialRequestGate& g, ManualTimeouts& t) {
                eightOthers(g, t);
                // Only the scheduler moves here. The row still passes kNow as the time, so the
                // request remains fresh and the new window alone decides.
                t.advance(20s);
            },
            fresh, kSecret, kNow, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualTimeouts time;
        DialRequestGate gate(time.scheduler(), 20s);
        row.before(gate, time);
        EXPECT_EQ(gate.hear(kDevice, kOwn, row.secret, row.payload, row.nowMs), row.heard);
    }
}

} // namespace admission_gates_rows
