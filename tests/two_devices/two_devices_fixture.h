#pragma once

#include "support/child_device_process.h"
#include "support/local_ai_server.h"
#include "support/local_cos_server.h"
#include "support/peer_server_process.h"
#include "support/two_device_env.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Two devices, 甲 and 乙, each a child process with its own data root, and the real servers
// they reach, all on 127.0.0.1: the AI service, the COS bucket and the signalling server.
class TwoDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    ChildDeviceProcess& a() { return *a_; }
    ChildDeviceProcess& b() { return *b_; }

    // The device's user closes the app (it leaves the signalling server); `reopen` starts it
    // again on the same data, as a new process: references to the old one are gone then.
    void close(ChildDeviceProcess& device);
    void reopen(ChildDeviceProcess& device);

    // The lines of `kind` ("message", "memory", "conversation", "tombstone", "conflict").
    static QStringList only(const QStringList& lines, const QString& kind);
    // The word after "<kind> " in the first line of that kind.
    static QString valueOf(const QStringList& lines, const QString& kind);
    // The first two conversation ids of the list in a dump.
    static QString listHead(const QStringList& dump);
    // Both devices' dumps, checked equal; A's.
    QStringList expectSameData();

    // A question and its answer on `device`: their ids.
    QStringList chat(ChildDeviceProcess& device, const QString& conversation, const QString& text);

    // The pairing panel on both: A shows a code, B types it in, both users confirm; then the
    // first sync both panels start, until each settled.
    void pair();
    // The sync button on one device, B and A in turn from one call to the next, then until each
    // settled about the other.
    void syncPeerToPeer();
    // The same, with `asking`'s user pressing the button this time.
    void syncPeerToPeerFrom(ChildDeviceProcess& asking);

    // The user closes the app on `device` and starts it again on the same data. References to
    // the device taken before are gone with it: ask a() or b() again.
    void restart(ChildDeviceProcess& device);

    // The cloud panel's settings, then the switch to the cloud path.
    void switchToCloud(ChildDeviceProcess& device);
    // One one-tap run on each of A, B, then A.
    void syncCloudRound();

    // The users' story on both devices, with `round` as their sync: both chat and note memories,
    // `connect` brings the devices together, and after each round both hold the same messages
    // and memories. Then each deletes, edits and chats on, and both edit one question and one
    // memory: the memory settles by itself, the question is an open conflict on both devices
    // until A's user keeps A's version and, after the next round, B's user takes it too.
    void chatChangeAndSyncOnBoth(const std::function<void()>& connect, const std::function<void()>& round);

    // Renames and pins on one device, while the other chats on in the same conversations (which
    // moves their update times past the edits): after each `round` both devices show the edits,
    // and the list keeps its order by the last message.
    void renameAndPinOnEither(const std::function<void()>& round);

    // One device renames a conversation and the other, before it hears of the rename, pins or
    // unpins it; the edits come in both orders, and each device renames in turn. After each
    // `round` both devices show the new title and the pin as the other device left it.
    void renameHereWhilePinnedThere(const std::function<void()>& round);

    // Nothing of `secrets` in any file under the data root of `device`, nor in its full-data
    // package, and the package holds no device id nor paired-device list.
    void expectNoSecretInFiles(ChildDeviceProcess& device, const QStringList& secrets);

    LocalAiServer ai;
    LocalCosServer cos;
    PeerServerProcess signaling;
    QTemporaryDir roots;
    // A device as its child process is started, on the data folder of its own.
    std::unique_ptr<ChildDeviceProcess> startDevice(const QString& name, const QString& folder);
    std::unique_ptr<ChildDeviceProcess>& slotOf(const ChildDeviceProcess& device);

    std::unique_ptr<ChildDeviceProcess> a_;
    std::unique_ptr<ChildDeviceProcess> b_;
    // Peer-to-peer rounds so far: which device's user presses the button next.
    int p2pRounds_ = 0;
};
