// Two whole devices and what reaches them through the signalling server: someone holding the
// meeting id of one while it is away learns no address of either and holds neither up; a device
// that will not sync, or is not there, is reported so at once rather than after the wait.

#include "two_devices_fixture.h"

#include "support/raw_signaling_client.h"
#include "sync/meeting_book.h"
#include "sync/transport/peer_transport.h"

namespace {

class PeerReachTest : public TwoDevicesTest {
protected:
    QString deviceIdOf(ChildDeviceProcess& device)
    {
        return valueOf(device.run(QStringLiteral("identity")), QStringLiteral("device"));
    }

    // The user presses "立即同步" on `device` alone: how its row for the other device ended.
    QString syncAlone(ChildDeviceProcess& device)
    {
        device.run(QStringLiteral("p2p-sync"));
        const QStringList states = only(device.run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
        EXPECT_EQ(states.size(), 1) << device.name().toStdString();
        return states.value(0);
    }

    static bool merged(const QString& state)
    {
        return state.contains(QStringLiteral(" PeerSyncStatus.synced 已合并对端快照："));
    }
};

// The holder takes the dialled device's meeting id while that device is away. The dialler syncs
// alone: the holder gets a challenge and nothing more, and the sync ends with why. The held
// device starts, finds its id taken, moves, and syncs alone; then the dialler syncs again. Both
// syncs meet the real device, and the holder never gets an offer, an answer or a candidate.
TEST_F(PeerReachTest, AHolderOfTheDialledDevicesMeetingIdGetsNothingAndBothStillSync)
{
    pair();
    if (HasFatalFailure())
        return;
    // Only the device whose id sorts first dials.
    const bool aDials = deviceIdOf(a()) < deviceIdOf(b());
    ChildDeviceProcess* dialler = aDials ? &a() : &b();
    const QString held
        = valueOf((aDials ? b() : a()).run(QStringLiteral("meeting-id")), QStringLiteral("meeting"));
    ASSERT_TRUE(MeetingBook::isMeetingId(held)) << held.toStdString();

    close(aDials ? b() : a());
    RawSignalingClient holder(
        signaling.port(), MeetingBook::peerIdFor(held), QString::fromLatin1(two_devices::kSignalingKey));
    ASSERT_TRUE(holder.waitOpen());

    const QStringList asked = chat(*dialler, QStringLiteral("c-d"), QStringLiteral("对方不在时的问题"));
    ASSERT_EQ(asked.size(), 2);
    const QString alone = syncAlone(*dialler);
    EXPECT_TRUE(alone.contains(QStringLiteral(" PeerSyncStatus.failed ") + PeerTransport::noProofText()))
        << alone.toStdString();
    EXPECT_GE(holder.notesOf("challenge"), 1);
    EXPECT_EQ(holder.addressFrames(), 0);

    reopen(aDials ? b() : a());
    ChildDeviceProcess& heldDevice = aDials ? b() : a();
    dialler = aDials ? &a() : &b();
    dialler->run(QStringLiteral("p2p-expect"));
    const QString first = syncAlone(heldDevice);
    EXPECT_TRUE(merged(first)) << first.toStdString() << "\n"
                               << heldDevice.run(QStringLiteral("p2p-reports")).join('\n').toStdString();
    const QString heard = only(dialler->run(QStringLiteral("p2p-wait")), QStringLiteral("state")).value(0);
    EXPECT_TRUE(merged(heard)) << heard.toStdString();
    EXPECT_NE(valueOf(heldDevice.run(QStringLiteral("meeting-id")), QStringLiteral("meeting")), held);

    heldDevice.run(QStringLiteral("p2p-expect"));
    const QString again = syncAlone(*dialler);
    EXPECT_TRUE(merged(again)) << again.toStdString();
    const QString heardAgain
        = only(heldDevice.run(QStringLiteral("p2p-wait")), QStringLiteral("state")).value(0);
    EXPECT_TRUE(merged(heardAgain)) << heardAgain.toStdString();

    EXPECT_EQ(holder.addressFrames(), 0);
    EXPECT_EQ(holder.notesOf("challenge_proof"), 0);
    const QStringList data = expectSameData();
    EXPECT_FALSE(only(data, QStringLiteral("message")).filter(asked[0]).isEmpty());
}

// One device's user sets its sync behaviour to "不同步"; the other's user presses "立即同步" and
// is told the other device paused, not that it does not answer. The paused device still says so
// after it was started again. Then it is closed: the other is told it is not online. Each text is
// the first report of that sync, so it came before the 25-second wait could end it. Either
// device pauses, dialler or dialled.
TEST_F(PeerReachTest, APausedOrOfflineDeviceIsReportedAsSuchAtOnce)
{
    pair();
    if (HasFatalFailure())
        return;
    for (const bool aPauses : { true, false }) {
        SCOPED_TRACE(aPauses ? "甲 pauses" : "乙 pauses");
        (aPauses ? a() : b()).run(QStringLiteral("behaviour none"));
        const QString paused = syncAlone(aPauses ? b() : a());
        EXPECT_TRUE(
            paused.contains(QStringLiteral(" PeerSyncStatus.failed ") + PeerTransport::remotePausedText()))
            << paused.toStdString();

        reopen(aPauses ? a() : b());
        const QString stillPaused = syncAlone(aPauses ? b() : a());
        EXPECT_TRUE(stillPaused.contains(PeerTransport::remotePausedText())) << stillPaused.toStdString();

        close(aPauses ? a() : b());
        const QString offline = syncAlone(aPauses ? b() : a());
        EXPECT_TRUE(
            offline.contains(QStringLiteral(" PeerSyncStatus.failed ") + PeerTransport::offlineText()))
            << offline.toStdString();

        // Back as it was: started, syncing, and one sync both ways.
        reopen(aPauses ? a() : b());
        (aPauses ? a() : b()).run(QStringLiteral("sync-on"));
        syncPeerToPeerFrom(aPauses ? a() : b());
        if (HasFatalFailure())
            return;
    }
}

} // namespace
