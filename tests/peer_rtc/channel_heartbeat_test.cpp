#include "peer_rtc/channel_heartbeat.h"
#include "support/qt_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace peer_rtc;
using std::chrono::milliseconds;

// A peer from which nothing at all came for the silence limit is given up, once, counted from
// the channel's opening: whether or not it ever sent a frame (a peer killed before its first
// heartbeat went out). Frames of any kind keep it.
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
    for (const auto& c : cases) {
        ChannelHeartbeat heartbeat(milliseconds(20), milliseconds(1000));
        QSignalSpy beats(&heartbeat, &ChannelHeartbeat::beat);
        QSignalSpy silent(&heartbeat, &ChannelHeartbeat::silent);
        heartbeat.start();
        if (c.sendsFirst) {
            // Frames keep coming for a while: nobody is given up meanwhile.
            ASSERT_TRUE(waitUntil([&] {
                heartbeat.frameArrived();
                return beats.count() >= 20;
            }));
            EXPECT_EQ(silent.count(), 0) << c.name;
        }
        if (c.goesSilent)
            pumpEvents(milliseconds(2500));
        else
            EXPECT_TRUE(waitUntil([&] {
                heartbeat.frameArrived();
                return beats.count() >= 80;
            }));
        EXPECT_EQ(silent.count(), c.givenUp ? 1 : 0) << c.name;
        if (c.givenUp) {
            // Given up once, and no more beats go out after that.
            const int beatsThen = beats.count();
            pumpEvents(milliseconds(100));
            EXPECT_EQ(beats.count(), beatsThen) << c.name;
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
