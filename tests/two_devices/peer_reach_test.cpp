// Two whole devices and what reaches them through the signalling server: someone holding the
// meeting id of one while it is away learns no address of either and holds neither up; a device
// that will not sync, or is not there, is reported so at once rather than after the wait; a
// device stays reachable by itself through a long outage of the server and through a restore.

#include "two_devices_fixture.h"

#include "support/raw_signaling_client.h"
#include "sync/meeting_book.h"
#include "sync/transport/peer_transport.h"

#include <QThread>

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

// The signalling server goes away for longer than a device's own tries to come back and its
// quick tries after them, then comes back. (Both devices' retry schedules are shortened: their own
// tries take 0.3 s and the quick ones 0.9 s more, then one comes every 1–2 s; a 5 s outage outlasts
// them as 45 s outlast the app's 31 s of own tries.) Nobody touches the device left alone: it is
// registered again by itself, and the other device's user syncs with it. Either device is left
// alone, dialler or dialled.
TEST_F(PeerReachTest, ADeviceLeftAloneIsReachableAgainAfterALongOutageOfTheServer)
{
    pair();
    if (HasFatalFailure())
        return;
    for (ChildDeviceProcess* device : { &a(), &b() })
        device->run(QStringLiteral("quick-retries"));
    for (const bool aAlone : { true, false }) {
        SCOPED_TRACE(aAlone ? "甲 left alone" : "乙 left alone");
        ChildDeviceProcess& alone = aAlone ? a() : b();
        ChildDeviceProcess& user = aAlone ? b() : a();
        for (ChildDeviceProcess* device : { &alone, &user })
            ASSERT_EQ(device->run(QStringLiteral("registered 30")), QStringList { "registration held" });

        const int port = signaling.port();
        signaling.stop();
        QThread::sleep(5);
        ASSERT_EQ(alone.run(QStringLiteral("registration")), QStringList { "registration lost" });
        PeerServerProcess::Options options;
        options.key = QString::fromLatin1(two_devices::kSignalingKey);
        options.port = port;
        ASSERT_TRUE(signaling.start(options));

        // Seen from here only: a try of its own takes it back within a slow pause.
        EXPECT_EQ(alone.run(QStringLiteral("registered 30")), QStringList { "registration held" });
        alone.run(QStringLiteral("p2p-expect"));
        const QString synced = syncAlone(user);
        EXPECT_TRUE(merged(synced)) << synced.toStdString();
        const QString heard = only(alone.run(QStringLiteral("p2p-wait")), QStringLiteral("state")).value(0);
        EXPECT_TRUE(merged(heard)) << heard.toStdString();
    }
}

// A restore pauses sync on the device that restored: it stays registered and tells the other
// device's user that it is paused, not that it is offline. Once its user chooses 智能合并 again,
// the other device's sync goes through, with nothing pressed on the device that restored. Either
// device restores, dialler or dialled.
TEST_F(PeerReachTest, ARestoredDeviceAnswersAsPausedAndIsReachedOnceResumed)
{
    pair();
    if (HasFatalFailure())
        return;
    for (const bool aRestores : { true, false }) {
        SCOPED_TRACE(aRestores ? "甲 restores" : "乙 restores");
        ChildDeviceProcess& restoring = aRestores ? a() : b();
        ChildDeviceProcess& other = aRestores ? b() : a();
        const QString backup = valueOf(restoring.run(QStringLiteral("backup")), QStringLiteral("backup"));
        ASSERT_FALSE(backup.isEmpty());
        ASSERT_FALSE(
            only(restoring.run(QStringLiteral("restore-backup ") + backup), QStringLiteral("restored"))
                .isEmpty());
        // Its data was opened anew, and with it the engine: registered again by itself.
        ASSERT_EQ(restoring.run(QStringLiteral("registered 30")), QStringList { "registration held" });

        const QString paused = syncAlone(other);
        EXPECT_TRUE(
            paused.contains(QStringLiteral(" PeerSyncStatus.failed ") + PeerTransport::remotePausedText()))
            << paused.toStdString();

        restoring.run(QStringLiteral("sync-on"));
        restoring.run(QStringLiteral("p2p-expect"));
        const QString resumed = syncAlone(other);
        EXPECT_TRUE(merged(resumed)) << resumed.toStdString();
        const QString heard
            = only(restoring.run(QStringLiteral("p2p-wait")), QStringLiteral("state")).value(0);
        EXPECT_TRUE(merged(heard)) << heard.toStdString();
    }
}

} // namespace
