#include "peer_rtc/channel_heartbeat.h"
#include "support/qt_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

using namespace peer_rtc;
using std::chrono::milliseconds;

// A peer from which nothing at all came for the silence limit is given up, once, counted from
// the channel's opening: whether or not it ever sent a frame (a peer killed before its first
// heartbeat went out). Frames of any kind keep it. The test's own frames come whenever its loop
// runs: a gap this machine left between two of them as long as the limit is a silence too, so
// the gaps are measured, and only shorter ones promise that nobody was given up.
TEST(ChannelHeartbeatTest, APeerSilentForTheLimitIsGivenUpFromTheOpeningOn)
{
    const struct {
        const char* name;
        bool sendsFirst;
        bool goesSilent;
        bool givenUp;
    } cases[] = {
        { "sends, then silent", true, true, true },
        { "sends and keeps sending", true, false, false },
        { "silent from the opening on", false, true, true },
    };
    const milliseconds limit(1000);
    for (const auto& c : cases) {
        ChannelHeartbeat heartbeat(milliseconds(20), limit);
        QSignalSpy beats(&heartbeat, &ChannelHeartbeat::beat);
        QSignalSpy silent(&heartbeat, &ChannelHeartbeat::silent);
        QElapsedTimer sinceFrame;
        qint64 longestGapMs = 0;
        const auto frame = [&] {
            longestGapMs = std::max(longestGapMs, sinceFrame.elapsed());
            heartbeat.frameArrived();
            sinceFrame.start();
        };
        heartbeat.start();
        sinceFrame.start();
        if (c.sendsFirst) {
            // Frames keep coming for a while: nobody is given up meanwhile.
            ASSERT_TRUE(waitUntil([&] {
                frame();
                return beats.count() >= 20;
            }));
            EXPECT_TRUE(silent.count() == 0 || longestGapMs >= limit.count())
                << c.name << ": " << longestGapMs;
        }
        if (c.goesSilent) {
            ASSERT_TRUE(waitUntil([&] { return silent.count() > 0; }, std::chrono::seconds(30))) << c.name;
        } else {
            EXPECT_TRUE(waitUntil([&] {
                frame();
                return beats.count() >= 80;
            }));
            EXPECT_TRUE(silent.count() == 0 || longestGapMs >= limit.count())
                << c.name << ": " << longestGapMs;
        }
        if (c.givenUp) {
            // Given up once, and no more beats go out after that.
            const int beatsThen = beats.count();
            pumpEvents(milliseconds(100));
            EXPECT_EQ(beats.count(), beatsThen) << c.name;
            EXPECT_EQ(silent.count(), 1) << c.name;
            EXPECT_FALSE(heartbeat.missedBeats()) << c.name << ": stopped, it watches nothing";
        }
    }
}

// Two heartbeat periods without a frame: the peer has missed its beats, never sooner, though
// the silence limit is far off; a frame makes it heard again.
TEST(ChannelHeartbeatTest, TwoPeriodsWithoutAFrameAreMissedBeats)
{
    const milliseconds interval(100);
    ChannelHeartbeat heartbeat(interval, milliseconds(60'000));
    EXPECT_FALSE(heartbeat.missedBeats()) << "not started";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer sinceFrame;
        if (round == 0)
            heartbeat.start();
        heartbeat.frameArrived();
        sinceFrame.start();
        EXPECT_FALSE(heartbeat.missedBeats());
        ASSERT_TRUE(waitUntil([&] { return heartbeat.missedBeats(); }, std::chrono::seconds(10)));
        EXPECT_GT(milliseconds(sinceFrame.elapsed()), 2 * interval);
    }
    heartbeat.frameArrived();
    EXPECT_FALSE(heartbeat.missedBeats());
    heartbeat.stop();
    pumpEvents(3 * interval);
    EXPECT_FALSE(heartbeat.missedBeats()) << "stopped, it watches nothing";
}

// This thread standing still longer than the limit (a long step of the window's own) is not the
// peer's silence: the frames it sent meanwhile still wait to be read, so the ticks right after
// give nobody up, and a frame read then keeps the peer. A peer that stays silent is still given
// up, once the thread runs again for the limit.
TEST(ChannelHeartbeatTest, TheThreadsOwnStallIsNotThePeersSilence)
{
    const struct {
        const char* name;
        bool frameBeforeTheStall;
        bool frameAfterTheStall;
    } cases[] = {
        { "a frame, a stall, the frame sent meanwhile", true, true },
        { "a stall from the opening on, then the first frame", false, true },
        { "a stall, and nothing after it", true, false },
    };
    const milliseconds interval(20);
    const milliseconds limit(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelHeartbeat heartbeat(interval, limit);
        QSignalSpy silent(&heartbeat, &ChannelHeartbeat::silent);
        heartbeat.start();
        if (c.frameBeforeTheStall)
            heartbeat.frameArrived();
        pumpEvents(3 * interval);
        std::this_thread::sleep_for(limit + limit / 2);
        pumpEvents(2 * interval);
        EXPECT_EQ(silent.count(), 0);
        if (c.frameAfterTheStall) {
            heartbeat.frameArrived();
            pumpEvents(3 * interval);
            EXPECT_EQ(silent.count(), 0);
        }
        QElapsedTimer running;
        running.start();
        ASSERT_TRUE(waitUntil([&] { return silent.count() > 0; }, std::chrono::seconds(30)));
        EXPECT_GE(milliseconds(running.elapsed()) + 5 * interval, limit / 2);
        EXPECT_EQ(silent.count(), 1);
    }
}
