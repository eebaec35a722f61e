// Whole devices, each a child process with its own data root and the app's own providers,
// syncing through the npm signalling server on 127.0.0.1.

#include "support/p2p_device_process.h"
#include "support/peer_server_process.h"
#include "support/raw_signaling_client.h"
#include "support/test_certificates.h"

#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

class P2pDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }
    void SetUp() override { ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 })); }

    std::unique_ptr<P2pDeviceProcess> device(const QString& id, const QStringList& peers)
    {
        auto made = std::make_unique<P2pDeviceProcess>(id, server.port(), peers);
        EXPECT_TRUE(made->started()) << id.toStdString();
        return made;
    }

    // B registers and waits; A dials. The settled line of each about the other.
    std::pair<QString, QString> sync(
        P2pDeviceProcess& a, const QString& aId, P2pDeviceProcess& b, const QString& bId)
    {
        a.run(QStringLiteral("forget"));
        b.run(QStringLiteral("forget"));
        b.run(QStringLiteral("sync"));
        b.run(QStringLiteral("registered"));
        a.run(QStringLiteral("sync"));
        const QString aSaw = a.run(QStringLiteral("wait ") + bId).value(0);
        const QString bSaw = b.run(QStringLiteral("wait ") + aId).value(0);
        return { aSaw, bSaw };
    }

    PeerServerProcess server;
};

TEST_F(P2pDevicesTest, TwoDevicesMergeAndAKilledPeerLeavesTheOtherUsable)
{
    auto a = device(QStringLiteral("dev-a"), { QStringLiteral("dev-b") });
    auto b = device(QStringLiteral("dev-b"), { QStringLiteral("dev-a") });
    ASSERT_TRUE(a->started() && b->started());
    a->run(QStringLiteral("add c1 a1 from-a"));
    b->run(QStringLiteral("add c2 b1 from-b"));

    const auto [aSaw, bSaw] = sync(*a, QStringLiteral("dev-a"), *b, QStringLiteral("dev-b"));
    EXPECT_TRUE(aSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：")))
        << aSaw.toStdString();
    EXPECT_TRUE(bSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：")))
        << bSaw.toStdString();
    for (P2pDeviceProcess* d : { a.get(), b.get() })
        EXPECT_EQ(d->run(QStringLiteral("messages")), QStringList { QStringLiteral("messages a1,b1") });

    // B dies; A's next sync fails about B, and A goes on with a B that comes back.
    b->kill();
    a->run(QStringLiteral("forget"));
    a->run(QStringLiteral("sync"));
    const QString lost = a->run(QStringLiteral("wait dev-b")).value(0);
    EXPECT_TRUE(lost.startsWith(QStringLiteral("settled PeerSyncStatus.failed"))) << lost.toStdString();

    // It comes back with a data root of its own, as a reinstalled device does: its meeting id is
    // new, so A pairs with it again.
    auto back = device(QStringLiteral("dev-b"), { QStringLiteral("dev-a") });
    ASSERT_TRUE(back->started());
    a->run(QStringLiteral("pairs dev-b"));
    back->run(QStringLiteral("add c3 b2 again"));
    const auto [aAgain, backSaw] = sync(*a, QStringLiteral("dev-a"), *back, QStringLiteral("dev-b"));
    EXPECT_TRUE(aAgain.startsWith(QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：")))
        << aAgain.toStdString();
    EXPECT_EQ(a->run(QStringLiteral("messages")), QStringList { QStringLiteral("messages a1,b1,b2") });
}

// Devices that close right after a sync, again and again: each ends on its own with exit code 0,
// its peer connection's pipeline ended before its main returned (the end of a test program
// fails it otherwise), so none takes a signal in a WebRTC thread, or leaves what such a thread
// held, while the exit handlers run.
TEST_F(P2pDevicesTest, DevicesThatCloseRightAfterASyncEndCleanly)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString aId = QStringLiteral("dev-a%1").arg(round);
        const QString bId = QStringLiteral("dev-b%1").arg(round);
        auto a = device(aId, { bId });
        auto b = device(bId, { aId });
        ASSERT_TRUE(a->started() && b->started());
        a->run(QStringLiteral("add c1 a1 from-a"));
        const auto [aSaw, bSaw] = sync(*a, aId, *b, bId);
        EXPECT_TRUE(aSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced "))) << aSaw.toStdString();
        EXPECT_TRUE(bSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced "))) << bSaw.toStdString();
        EXPECT_TRUE(b->quit()) << b->output().toStdString();
        EXPECT_TRUE(a->quit()) << a->output().toStdString();
    }
}

// Devices that quit in the middle of a sync: while the queue waits for the other device to
// settle, as the exchange begins, and while the snapshots go out in chunks (a few megabytes, so
// the sender pauses between groups of them). Each ends on its own with exit code 0: every wait
// of ours ended before its main returned, so under the sanitizers no coroutine is left suspended
// and nothing it held (a snapshot among it) is reported leaked.
TEST_F(P2pDevicesTest, DevicesThatQuitInTheMiddleOfASyncEndCleanly)
{
    struct Moment {
        const char* name;
        // After the quitting device saw the exchange begin; none: right after asking for the sync.
        std::optional<int> afterExchangeMs;
        bool dialler;
    };
    const QList<Moment> moments {
        { "the dialler, while it waits for the other to settle", std::nullopt, true },
        { "the dialler, as the exchange begins", 0, true },
        { "the one dialled, during the transfer", 150, false },
        { "the dialler, later in the transfer", 600, true },
        { "the one dialled, as the exchange begins", 0, false },
    };
    int round = 0;
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        ++round;
        const QString aId = QStringLiteral("dev-qa%1").arg(round);
        const QString bId = QStringLiteral("dev-qb%1").arg(round);
        auto a = device(aId, { bId });
        auto b = device(bId, { aId });
        ASSERT_TRUE(a->started() && b->started());
        a->run(QStringLiteral("seed 3000 0 20"));
        b->run(QStringLiteral("seed 3000 20 20"));
        b->run(QStringLiteral("sync"));
        b->run(QStringLiteral("registered"));
        a->run(QStringLiteral("sync"));
        P2pDeviceProcess& quitting = moment.dialler ? *a : *b;
        P2pDeviceProcess& staying = moment.dialler ? *b : *a;
        if (moment.afterExchangeMs) {
            quitting.run(QStringLiteral("exchanging ") + (moment.dialler ? bId : aId));
            QThread::msleep(ulong(*moment.afterExchangeMs));
        }
        EXPECT_TRUE(quitting.quit()) << quitting.output().right(6000).toStdString();
        EXPECT_TRUE(staying.quit()) << staying.output().right(6000).toStdString();
    }
}

TEST_F(P2pDevicesTest, ADeviceInCloudModeIsReachedByNone)
{
    auto a = device(QStringLiteral("dev-a"), { QStringLiteral("dev-b") });
    auto b = device(QStringLiteral("dev-b"), { QStringLiteral("dev-a") });
    ASSERT_TRUE(a->started() && b->started());
    b->run(QStringLiteral("add c1 b1 from-b"));
    // B registered while syncing peer to peer, then the cloud path took over.
    b->run(QStringLiteral("sync"));
    b->run(QStringLiteral("registered"));
    b->run(QStringLiteral("mode cos"));
    b->run(QStringLiteral("forget"));

    a->run(QStringLiteral("sync"));
    const QString aSaw = a->run(QStringLiteral("wait dev-b")).value(0);
    // B is gone from the signalling server: A fails at once or after its wait, whichever comes.
    EXPECT_TRUE(aSaw.startsWith(QStringLiteral("settled PeerSyncStatus.failed "))) << aSaw.toStdString();
    EXPECT_EQ(a->run(QStringLiteral("messages")), QStringList { QStringLiteral("messages ") });
    // B itself neither syncs nor reports in cloud mode.
    b->run(QStringLiteral("sync"));
    EXPECT_EQ(b->run(QStringLiteral("count")), QStringList { QStringLiteral("reports 0") });
}

TEST_F(P2pDevicesTest, ADeletionStaysDeletedAcrossThreeDevices)
{
    auto a = device(QStringLiteral("dev-a"), { QStringLiteral("dev-b") });
    auto b = device(QStringLiteral("dev-b"), { QStringLiteral("dev-a") });
    auto c = device(QStringLiteral("dev-c"), { QStringLiteral("dev-b") });
    ASSERT_TRUE(a->started() && b->started() && c->started());
    for (P2pDeviceProcess* d : { a.get(), b.get(), c.get() })
        d->run(QStringLiteral("add x x1 doomed"));
    a->run(QStringLiteral("add k k1 kept"));
    a->run(QStringLiteral("delete-conversation x"));

    const auto [aSaw, bSaw] = sync(*a, QStringLiteral("dev-a"), *b, QStringLiteral("dev-b"));
    ASSERT_TRUE(bSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：")))
        << bSaw.toStdString();
    EXPECT_EQ(b->run(QStringLiteral("conversation x")), QStringList { QStringLiteral("conversation gone") });

    // C has never heard of the deletion and still holds x; it syncs with B alone.
    b->run(QStringLiteral("pairs dev-c"));
    const auto [bSawC, cSaw] = sync(*b, QStringLiteral("dev-b"), *c, QStringLiteral("dev-c"));
    ASSERT_TRUE(cSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：")))
        << cSaw.toStdString();
    for (P2pDeviceProcess* d : { b.get(), c.get() }) {
        EXPECT_EQ(
            d->run(QStringLiteral("conversation x")), QStringList { QStringLiteral("conversation gone") });
        EXPECT_EQ(d->run(QStringLiteral("messages")), QStringList { QStringLiteral("messages k1") });
    }
}

// Whole devices, as the program builds them: their first sync moves them to meeting ids and
// off "MW-<device id>", which a stranger may then take for both; their next syncs go on, and
// the stranger is sent nothing of them.
TEST_F(P2pDevicesTest, AfterTheFirstSyncStrangersHoldingTheOldFormIdsGetNothing)
{
    auto a = device(QStringLiteral("dev-a"), { QStringLiteral("dev-b") });
    auto b = device(QStringLiteral("dev-b"), { QStringLiteral("dev-a") });
    ASSERT_TRUE(a->started() && b->started());
    a->run(QStringLiteral("add c1 a1 from-a"));
    const auto [aFirst, bFirst] = sync(*a, QStringLiteral("dev-a"), *b, QStringLiteral("dev-b"));
    ASSERT_TRUE(aFirst.startsWith(QStringLiteral("settled PeerSyncStatus.synced"))) << aFirst.toStdString();

    RawSignalingClient holdsA(server.port(), QStringLiteral("MW-dev-a"));
    RawSignalingClient holdsB(server.port(), QStringLiteral("MW-dev-b"));
    ASSERT_TRUE(holdsA.waitOpen() && holdsB.waitOpen());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        b->run(QStringLiteral("add c2 b%1 from-b").arg(round + 1));
        const auto [aSaw, bSaw] = sync(*a, QStringLiteral("dev-a"), *b, QStringLiteral("dev-b"));
        EXPECT_TRUE(aSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced"))) << aSaw.toStdString();
        EXPECT_TRUE(bSaw.startsWith(QStringLiteral("settled PeerSyncStatus.synced"))) << bSaw.toStdString();
    }
    EXPECT_EQ(a->run(QStringLiteral("messages")), QStringList { QStringLiteral("messages a1,b1,b2") });
    for (RawSignalingClient* held : { &holdsA, &holdsB })
        EXPECT_EQ(held->countOf("OFFER") + held->countOf("ANSWER") + held->countOf("CANDIDATE"), 0)
            << held->id().toStdString();
}

} // namespace
