#include "peer_rtc/channel_heartbeat.h"
#include "support/qt_helpers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace peer_rtc;
using std::chrono::milliseconds;

// A peer that has sent a heartbeat and then falls silent is given up once; frames of any kind
// keep it; a peer that never sends heartbeats (another implementation) is never held to them.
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
    for (const auto& c : cases) {
        ChannelHeartbeat heartbeat(milliseconds(20), milliseconds(1000));
        QSignalSpy beats(&heartbeat, &ChannelHeartbeat::beat);
        QSignalSpy silent(&heartbeat, &ChannelHeartbeat::silent);
        heartbeat.start();
        heartbeat.frameArrived(c.sendsHeartbeat);
        // Keep frames coming for a while: nobody is given up meanwhile.
        ASSERT_TRUE(waitUntil([&] {
            heartbeat.frameArrived(false);
            return beats.count() >= 20;
        }));
        EXPECT_EQ(silent.count(), 0) << c.name;
        if (c.goesSilent)
            pumpEvents(milliseconds(2500));
        else
            EXPECT_TRUE(waitUntil([&] {
                heartbeat.frameArrived(false);
                return beats.count() >= 80;
            }));
        EXPECT_EQ(silent.count(), c.givenUp ? 1 : 0) << c.name;
        if (c.givenUp) {
            // Given up once, and no more beats go out after that.
            const int beatsThen = beats.count();
            pumpEvents(milliseconds(100));
            EXPECT_EQ(beats.count(), beatsThen) << c.name;
        }
    }
}
