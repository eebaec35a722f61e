// The registration a sync's challenge goes out from: an id drawn for that sync alone, confirmed
// or given up within its wait, left silently when the sync is done with the server or its
// lifetime has passed.

#include "peer_rtc/local_signaling.h"
#include "peer_rtc/peer.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"
#include "sync/meeting_book.h"
#include "sync/transport/one_use_registration.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace one_use_registration_rows {

using namespace std::chrono_literals;

class OneUseRegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    std::unique_ptr<OneUseRegistration> make()
    {
        OneUseRegistration::Options o;
        o.signaling = localSignaling(server.port());
        o.scheduler = time.scheduler();
        o.registrationTimeout = 10s;
        o.lifetime = 40s;
        return std::make_unique<OneUseRegistration>(QStringLiteral("dev-b"), std::move(o));
    }

    // Starts open(); the result lands in `opened` once it is known.
    void startOpening(OneUseRegistration& seat)
    {
        opening = [this, &seat]() -> QCoro::Task<void> {
            auto asking = seat.open();
            opened = co_await std::move(asking);
        };
        task.emplace(opening());
    }

    QString registeredId(int index) const
    {
        return QUrlQuery(server.client(index).requestUrl).queryItemValue(QStringLiteral("id"));
    }

    ScriptedSignalingServer server;
    ManualTimeouts time;
    std::function<QCoro::Task<void>()> opening;
    std::optional<QCoro::Task<void>> task;
    std::optional<bool> opened;
};

TEST_F(OneUseRegistrationTest, OpenIsTrueOnlyWhenTheServerConfirmsInTime)
{
    struct Row {
        const char* name;
        // What the server does with the new registration.
        std::function<void(ScriptedSignalingServer&, int)> answer;
        // How long passes after it connected.
        std::chrono::milliseconds passing;
        bool confirmed;
    };
    const Row rows[] = {
        { "confirmed",
            [](ScriptedSignalingServer& s, int i) {
                s.sendJson(i, Json { { "type", "OPEN" } });
            },
            0ms, true },
        { "refused as taken",
            [](ScriptedSignalingServer& s, int i) {
                s.sendJson(i, Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } });
            },
            0ms, false },
        { "refused for its key",
            [](ScriptedSignalingServer& s, int i) {
                s.sendJson(
                    i, Json { { "type", "INVALID-KEY" }, { "payload", { { "msg", "Invalid key" } } } });
            },
            0ms, false },
        { "the server closes it", [](ScriptedSignalingServer& s, int i) { s.closeClient(i); }, 0ms, false },
        { "silent past the wait", [](ScriptedSignalingServer&, int) {}, 10s, false },
    };
    ASSERT_TRUE(server.isListening());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.reset();
        const int index = server.clientCount();
        std::unique_ptr<OneUseRegistration> seat = make();
        startOpening(*seat);
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() > index; }, 10s));
        row.answer(server, index);
        pumpEvents(100ms);
        time.advance(row.passing);
        ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 10s));
        EXPECT_EQ(*opened, row.confirmed);
        EXPECT_EQ(seat->isOpen(), row.confirmed);
        // Registered where it says, at an id shaped as a meeting id.
        EXPECT_EQ(registeredId(index), seat->peerId());
        EXPECT_TRUE(MeetingBook::meetingIdFromPeer(seat->peerId()));
        seat.reset();
        pumpEvents(50ms);
    }
}

TEST_F(OneUseRegistrationTest, EachSyncHasAnIdOfItsOwn)
{
    ASSERT_TRUE(server.isListening());
    QStringList ids;
    for (int i = 0; i < 8; ++i)
        ids << make()->peerId();
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 8);
}

TEST_F(OneUseRegistrationTest, ItIsLeftSilentlyOnCloseOrAskedToCloseWhenItsLifetimeHasPassed)
{
    struct Row {
        const char* name;
        // What happens to the confirmed registration; true when the owner asks it to go.
        std::function<void(OneUseRegistration&, ManualTimeouts&)> step;
        bool endedHeard;
    };
    const Row rows[] = {
        { "closed by its owner", [](OneUseRegistration&, ManualTimeouts&) {}, false },
        { "its lifetime passes", [](OneUseRegistration&, ManualTimeouts& t) { t.advance(40s); }, true },
        { "short of its lifetime", [](OneUseRegistration&, ManualTimeouts& t) { t.advance(39s); }, false },
    };
    ASSERT_TRUE(server.isListening());
    server.setAutoOpen(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.reset();
        const int index = server.clientCount();
        std::unique_ptr<OneUseRegistration> seat = make();
        int ended = 0;
        QObject::connect(seat.get(), &OneUseRegistration::ended, [&ended] { ++ended; });
        int heardLeaving = 0;
        QObject::connect(seat->peer(), &peer_rtc::Peer::disconnected, seat.get(), [&] { ++heardLeaving; });
        startOpening(*seat);
        ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 10s));
        ASSERT_TRUE(*opened);
        row.step(*seat, time);
        EXPECT_EQ(ended, row.endedHeard ? 1 : 0);
        // The owner closes it either way: the Peer is handed over, left, and nothing that
        // listened through the registration hears of it.
        std::unique_ptr<peer_rtc::Peer> left = seat->close();
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->isDisconnected());
        EXPECT_FALSE(seat->isOpen());
        EXPECT_EQ(heardLeaving, 0);
        EXPECT_FALSE(seat->close());
        EXPECT_TRUE(waitUntil([&] { return server.client(index).closed; }, 10s));
        // Nothing more after it was closed.
        time.advance(60s);
        EXPECT_EQ(ended, row.endedHeard ? 1 : 0);
        left->dispose();
        left.reset();
        seat.reset();
        pumpEvents(50ms);
    }
}

// Done with its sync, it falls quiet: whoever it proved itself to (and so may still challenge it
// in return) hears once that it leaves, nothing that comes for it is passed on, and it stays
// registered until it is closed, so what the server still hands back for it reaches nobody else.
TEST_F(OneUseRegistrationTest, QuietItSaysItLeavesHearsNothingAndStaysRegistered)
{
    const QString first = MeetingBook::peerIdFor(QString(32, QLatin1Char('1')));
    const QString second = MeetingBook::peerIdFor(QString(32, QLatin1Char('2')));
    ASSERT_TRUE(server.isListening());
    server.setAutoOpen(true);
    const int index = server.clientCount();
    std::unique_ptr<OneUseRegistration> seat = make();
    int heard = 0;
    QObject::connect(seat->peer(), &peer_rtc::Peer::note, seat.get(), [&heard] { ++heard; });
    startOpening(*seat);
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 10s));
    ASSERT_TRUE(*opened);
    seat->tellWhenLeft(first);
    seat->tellWhenLeft(first);
    seat->tellWhenLeft(second);
    const auto leftNotes = [&] {
        QStringList to;
        for (const Json& frame : server.jsonFrames(index))
            if (frame.value("type", std::string()) == "OFFER"
                && frame.value("payload", Json()).value("type", std::string()) == "challenge_left")
                to << QString::fromStdString(frame.value("dst", std::string()));
        return to;
    };
    const auto noteFromAfar = [&] {
        server.sendJson(index,
            Json { { "type", "OFFER" }, { "src", first.toStdString() },
                { "payload", { { "type", "challenge" }, { "nonce", "x" }, { "tag", "y" } } } });
    };
    noteFromAfar();
    ASSERT_TRUE(waitUntil([&] { return heard == 1; }, 10s));
    EXPECT_TRUE(leftNotes().isEmpty());

    seat->quiet();
    seat->tellWhenLeft(QStringLiteral("MW-MEET-") + QString(32, QLatin1Char('3')));
    EXPECT_FALSE(seat->isOpen());
    // No negotiation through it writes anything more; its notes still go.
    EXPECT_TRUE(seat->peer()->isQuiet());
    ASSERT_TRUE(waitUntil([&] { return leftNotes().size() == 2; }, 10s));
    EXPECT_EQ(leftNotes(), (QStringList { first, second }));
    noteFromAfar();
    pumpEvents(200ms);
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(server.client(index).closed);

    std::unique_ptr<peer_rtc::Peer> left = seat->close();
    ASSERT_TRUE(left);
    EXPECT_TRUE(waitUntil([&] { return server.client(index).closed; }, 10s));
    EXPECT_EQ(leftNotes(), (QStringList { first, second }));
    left->dispose();
    left.reset();
    seat.reset();
    pumpEvents(50ms);
}

} // namespace one_use_registration_rows
