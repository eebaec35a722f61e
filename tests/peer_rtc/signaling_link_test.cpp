#include "peer_rtc/signaling_link.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace peer_rtc;

namespace {

// Holds the network thread inside one of its turns (its clock is read for each frame it reads)
// until the test lets it go: what a thread stuck outside our code looks like to the link.
struct HeldClock {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;

    qint64 read()
    {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        return 0;
    }
    bool isHolding()
    {
        std::lock_guard lock(mutex);
        return holding;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

} // namespace

// A network thread that does not end within the stop wait does not hold the window (nor the
// process's end) for good: stop() leaves it to end by itself, nothing it does afterwards reaches
// the link (there or already gone), and it does end once let go.
TEST(SignalingLinkTest, AThreadStuckPastTheStopWaitIsLeftToEndAndReachesNothing)
{
    TestCertificates::trust();
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    struct Case {
        const char* name;
        bool linkGoesFirst;
    };
    for (const Case c : { Case { "the link goes before its thread ends", true },
             Case { "the link stays after its thread ended", false } }) {
        SCOPED_TRACE(c.name);
        HeldClock clock;
        SignalingLink::Options options;
        options.stopWaitMs = 100;
        options.nowMs = [&clock] { return clock.read(); };
        auto link = std::make_unique<SignalingLink>(options);
        QSignalSpy connected(link.get(), &SignalingLink::connected);
        QSignalSpy waiting(link.get(), &SignalingLink::framesWaiting);
        QSignalSpy disconnected(link.get(), &SignalingLink::disconnected);
        const int client = server.clientCount();
        link->open(QUrl(QStringLiteral("wss://127.0.0.1:%1/peerjs").arg(server.port())));
        ASSERT_TRUE(waitUntil([&] { return connected.count() == 1; }));
        server.sendText(client, QStringLiteral(R"({"type":"OPEN"})"));
        ASSERT_TRUE(waitUntil([&] { return clock.isHolding(); }));

        link->stop();
        EXPECT_EQ(SignalingLink::runningCount(), 0);
        EXPECT_EQ(SignalingLink::leftBehindCount(), 1);
        if (c.linkGoesFirst)
            link.reset();
        clock.release();
        EXPECT_TRUE(
            waitUntil([] { return SignalingLink::leftBehindCount() == 0; }, std::chrono::seconds(20)));
        pumpEvents(std::chrono::milliseconds(50));
        if (link) {
            EXPECT_EQ(waiting.count(), 0);
            EXPECT_EQ(disconnected.count(), 0);
        }
    }
}
