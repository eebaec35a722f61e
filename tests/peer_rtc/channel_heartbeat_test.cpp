#include "peer_rtc/channel_heartbeat.h"
#include "support/qt_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace peer_rtc;
using std::chrono::milliseconds;

// A peer that has sent a heartbeat and then falls silent is given up once; frames of any kind
// keep it; a peer that never sends heartbeats (another implementation) is never held to them.
// The test's own frames come whenever its loop runs: a gap this machine left between two of them
// as long as the limit is a silence too, so the gaps are measured and only shorter ones promise
// that nobody was given up.
TEST(ChannelHeartbeatTest, OnlyAPeerThatBeatsIsHeldToIt)
{
    const struct {
        const char* name;
        bool sendsHeartbeat;
        bool goesSilent;
        bool givenUp;
    } cases[] = {
        { "beats, then silent", true, true, true },
        { "beats and keeps sending", true, false, false },
        { "never beats, silent", false, true, false },
    };
    const milliseconds limit(1000);
    for (const auto& c : cases) {
        ChannelHeartbeat heartbeat(milliseconds(20), limit);
        QSignalSpy beats(&heartbeat, &ChannelHeartbeat::beat);
        QSignalSpy silent(&heartbeat, &ChannelHeartbeat::silent);
        QElapsedTimer sinceFrame;
        qint64 longestGapMs = 0;
        const auto frame = [&](bool isHeartbeat) {
            if (sinceFrame.isValid())
                longestGapMs = std::max(longestGapMs, sinceFrame.elapsed());
            heartbeat.frameArrived(isHeartbeat);
            sinceFrame.start();
        };
        heartbeat.start();
        frame(c.sendsHeartbeat);
        // Keep frames coming for a while: nobody is given up meanwhile.
        ASSERT_TRUE(waitUntil([&] {
            frame(false);
            return beats.count() >= 20;
        }));
        EXPECT_TRUE(silent.count() == 0 || longestGapMs >= limit.count()) << c.name << ": " << longestGapMs;
        if (c.givenUp) {
            ASSERT_TRUE(waitUntil([&] { return silent.count() > 0; }, std::chrono::seconds(30))) << c.name;
        } else if (c.goesSilent) {
            pumpEvents(limit + milliseconds(1500));
        } else {
            EXPECT_TRUE(waitUntil([&] {
                frame(false);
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
        } else if (c.goesSilent) {
            EXPECT_EQ(silent.count(), 0) << c.name;
        }
    }
}
