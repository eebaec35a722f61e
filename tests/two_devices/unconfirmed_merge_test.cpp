// Two whole devices merge, and one of them goes away while the other's large snapshot is still on
// its way to it; or, through the cloud, one device merges what the bucket holds and then cannot
// upload its own data. The device left behind has merged the other's data, but the other never
// received its own: it never reads "synced", it says the other did not receive, and the next sync
// brings both devices to hold everything, synced on both.

#include "two_devices_fixture.h"

#include "support/local_cos_server.h"
#include "sync/cos_sync_service.h"

#include <iostream>

namespace {

using namespace std::chrono_literals;

class UnconfirmedMergeTest : public TwoDevicesTest {
protected:
    QString deviceIdOf(ChildDeviceProcess& device)
    {
        return valueOf(device.run(QStringLiteral("identity")), QStringLiteral("device"));
    }

    // The one report line that `command` on `device` ended with.
    QString stateAfter(ChildDeviceProcess& device, const QString& command)
    {
        const QStringList states = only(device.run(command), QStringLiteral("state"));
        EXPECT_EQ(states.size(), 1) << device.name().toStdString() << ": " << states.join('\n').toStdString();
        return states.value(0);
    }

    qint64 liveMessages(ChildDeviceProcess& device)
    {
        const QString line = only(device.run(QStringLiteral("sql SELECT COUNT(*) AS n FROM chat_messages "
                                                            "WHERE deleted = 0")),
            QStringLiteral("sql"))
                                 .value(0);
        return line.section(QLatin1Char('='), 1).toLongLong();
    }

    // Says "the other did not receive (or did not confirm receiving) this device's data".
    static bool saysNotReceived(const QString& text)
    {
        return text.contains(QStringLiteral("本机数据未送达对端"))
            || text.contains(QStringLiteral("对端未确认收到本机数据"));
    }
};

TEST_F(UnconfirmedMergeTest, ADeviceKilledWhileALargeSnapshotArrivesLeavesTheSenderUnsynced)
{
    struct Case {
        const char* name;
        // The device with much to send is the one that dials, or the one dialled.
        bool senderDials;
    };
    const Case cases[] = {
        { "the sender dials", true },
        { "the sender is dialled", false },
    };
    pair();
    if (HasFatalFailure())
        return;
    const bool aDials = deviceIdOf(a()) < deviceIdOf(b());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const bool senderIsA = c.senderDials == aDials;
        ChildDeviceProcess& sender = senderIsA ? a() : b();
        ChildDeviceProcess& going = senderIsA ? b() : a();
        // A device used for a long time, beside one that holds little of it: the large snapshot
        // goes out for seconds, the small one arrives at once.
        sender.run(QStringLiteral("seed c-long%1 30000 300").arg(round));
        going.run(QStringLiteral("seed c-short%1 2 40").arg(round));
        for (ChildDeviceProcess* device : { &sender, &going })
            device->run(QStringLiteral("behaviour merge"));
        const qint64 goingHeld = liveMessages(going);

        // The sender's user presses 立即同步; once the sender merged the other's data and the first
        // chunks of its own reached the other device, the other device is gone without a word.
        going.run(QStringLiteral("p2p-expect"));
        sender.run(QStringLiteral("p2p-sync"));
        going.run(QStringLiteral("p2p-receiving"));
        sender.run(QStringLiteral("p2p-merged-other"));
        going.kill();

        const QString left = stateAfter(sender, QStringLiteral("p2p-wait"));
        EXPECT_FALSE(left.contains(QStringLiteral("PeerSyncStatus.synced"))) << left.toStdString();
        EXPECT_TRUE(left.contains(QStringLiteral("PeerSyncStatus.failed"))) << left.toStdString();
        EXPECT_TRUE(saysNotReceived(left))
            << left.toStdString() << "\n"
            << sender.run(QStringLiteral("p2p-reports")).join('\n').toStdString();
        // Nothing of this sync, from its start on, read "synced".
        const QStringList said = only(sender.run(QStringLiteral("p2p-reports")), QStringLiteral("state"));
        qsizetype start = said.size() - 1;
        while (start > 0 && !said.at(start).contains(QStringLiteral("PeerSyncStatus.connecting")))
            --start;
        EXPECT_FALSE(std::any_of(said.begin() + start, said.end(), [](const QString& line) {
            return line.contains(QStringLiteral("PeerSyncStatus.synced"));
        })) << said.join('\n').toStdString();

        // Back on its own data, which holds nothing of the sender's snapshot.
        reopen(senderIsA ? b() : a());
        ChildDeviceProcess& back = senderIsA ? b() : a();
        ChildDeviceProcess& other = senderIsA ? a() : b();
        back.run(QStringLiteral("p2p-launch-wait"));
        EXPECT_GE(liveMessages(back), goingHeld);

        // The next sync, from the device that came back: synced on both, both holding everything.
        for (ChildDeviceProcess* device : { &back, &other })
            device->run(QStringLiteral("p2p-idle"));
        syncPeerToPeerFrom(back);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(liveMessages(a()), liveMessages(b()));
        EXPECT_GE(liveMessages(back), goingHeld + 30000);
    }
}

// Through the cloud: A's data is in the bucket; B merges it and then cannot upload its own. B's
// run is no "synced": it says the cloud, and so the other device, did not receive B's data. The
// next runs, from B and then from A, are synced, and both hold everything.
TEST_F(UnconfirmedMergeTest, ACloudRunWhoseUploadFailsAfterItsMergeSaysTheOtherDidNotReceive)
{
    switchToCloud(a());
    switchToCloud(b());
    for (ChildDeviceProcess* device : { &a(), &b() })
        device->run(QStringLiteral("cloud-auto-off"));
    a().run(QStringLiteral("seed c-from-a 3 40"));
    const QStringList first = only(a().run(QStringLiteral("cloud-sync-said")), QStringLiteral("said"));
    ASSERT_EQ(first.size(), 1);
    ASSERT_TRUE(first.first().startsWith(QStringLiteral("said synced"))) << first.first().toStdString();
    b().run(QStringLiteral("seed c-from-b 4 40"));
    const qint64 aHeld = liveMessages(a());

    // B downloads and merges the bucket's snapshot; its own upload of the merged data fails.
    cos.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method == "PUT" && request.key == CosSyncService::snapshotKey())
            return LocalCosResponse::error(503, QStringLiteral("ServiceUnavailable"), QStringLiteral("busy"));
        return std::nullopt;
    });
    const QStringList failed = only(b().run(QStringLiteral("cloud-sync-said")), QStringLiteral("said"));
    cos.setHandler({});
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed.first().startsWith(QStringLiteral("said synced"))) << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains(QStringLiteral("已合并云端数据，但本机数据未能上传到云端")))
        << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains(QStringLiteral("其他设备尚未收到本机数据")))
        << failed.first().toStdString();
    // B holds A's data; A, syncing now, finds nothing of B's.
    EXPECT_GE(liveMessages(b()), aHeld);

    for (ChildDeviceProcess* device : { &b(), &a() }) {
        const QStringList again
            = only(device->run(QStringLiteral("cloud-sync-said")), QStringLiteral("said"));
        ASSERT_EQ(again.size(), 1);
        EXPECT_TRUE(again.first().startsWith(QStringLiteral("said synced"))) << again.first().toStdString();
    }
    EXPECT_EQ(liveMessages(a()), liveMessages(b()));
    EXPECT_GT(liveMessages(a()), aHeld);
}

} // namespace
