// Two devices pair through the signalling server, chat and sync directly; deletions, edits and
// concurrent edits on both sides; renames and pins; a device on the cloud path takes no direct
// sync; secrets stay out of every file.

#include "two_devices_fixture.h"

namespace {

class PeerToPeerRoundsTest : public TwoDevicesTest { };

TEST_F(PeerToPeerRoundsTest, PairedDevicesEndWithTheSameDataAfterEachSync)
{
    chatChangeAndSyncOnBoth([this] { pair(); }, [this] { syncPeerToPeer(); });
    if (HasFatalFailure())
        return;
    renameAndPinOnEither([this] { syncPeerToPeer(); });
    if (HasFatalFailure())
        return;

    // The pair secret, like the AI key, lives only protected.
    QStringList secrets { QString::fromLatin1(two_devices::kApiKey) };
    for (ChildDeviceProcess* device : { &a(), &b() }) {
        const QStringList held = only(device->run(QStringLiteral("secrets")), QStringLiteral("secret"));
        ASSERT_FALSE(held.isEmpty()) << device->name().toStdString() << " keeps no pair secret";
        for (const QString& line : held)
            secrets << line.section(QLatin1Char(' '), 1);
    }
    expectNoSecretInFiles(a(), secrets);
    expectNoSecretInFiles(b(), secrets);

    // On the cloud path B leaves the signalling server: A's sync fails and B takes nothing.
    switchToCloud(b());
    const QStringList late = chat(a(), QStringLiteral("c-a"), QStringLiteral("乙不该收到的问题"));
    ASSERT_EQ(late.size(), 2);
    a().run(QStringLiteral("p2p-sync"));
    const QStringList states = only(a().run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
    ASSERT_EQ(states.size(), 1);
    EXPECT_TRUE(states.first().contains(QStringLiteral(" PeerSyncStatus.failed ")))
        << states.first().toStdString();
    const QStringList onB = only(b().run(QStringLiteral("dump")), QStringLiteral("message"));
    EXPECT_TRUE(onB.filter(late[0]).isEmpty()) << onB.join('\n').toStdString();
}

// A rename on one device and a pin on the other, neither having heard of the other's edit:
// both stay, on both devices, whichever came first.
TEST_F(PeerToPeerRoundsTest, ARenameHereAndAPinThereBothStay)
{
    pair();
    if (HasFatalFailure())
        return;
    renameHereWhilePinnedThere([this] { syncPeerToPeer(); });
}

} // namespace
