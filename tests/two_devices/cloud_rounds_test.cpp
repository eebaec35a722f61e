// Two devices chat, then sync through one COS bucket with one-tap runs on A, B and A again;
// deletions, edits and concurrent edits on both sides; renames and pins; secrets stay out of
// every file.

#include "two_devices_fixture.h"

#include "support/local_cos_server.h"

namespace {

class CloudRoundsTest : public TwoDevicesTest { };

TEST_F(CloudRoundsTest, BothDevicesEndWithTheSameDataAfterEachRound)
{
    chatChangeAndSyncOnBoth(
        [this] {
            switchToCloud(a());
            switchToCloud(b());
        },
        [this] { syncCloudRound(); });
    if (HasFatalFailure())
        return;
    renameAndPinOnEither([this] { syncCloudRound(); });
    if (HasFatalFailure())
        return;

    const QStringList secrets { LocalCosServer::defaultSecretId(), LocalCosServer::defaultSecretKey(),
        QString::fromLatin1(two_devices::kApiKey) };
    expectNoSecretInFiles(a(), secrets);
    expectNoSecretInFiles(b(), secrets);
}

// A rename on one device and a pin on the other, neither having heard of the other's edit:
// both stay, on both devices, whichever came first.
TEST_F(CloudRoundsTest, ARenameHereAndAPinThereBothStay)
{
    switchToCloud(a());
    switchToCloud(b());
    renameHereWhilePinnedThere([this] { syncCloudRound(); });
}

} // namespace
