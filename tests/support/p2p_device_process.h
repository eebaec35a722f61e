#pragma once

#include "support/child_device_process.h"

#include <QString>
#include <QStringList>

// One device of the peer-to-peer tests: a child copy of the engine test program with a data root,
// provider container and deletion log of its own, whose sync engine comes from the app's own
// provider and reaches the signalling server through its settings.
class P2pDeviceProcess : public ChildDeviceProcess {
public:
    static constexpr const char* kIdVariable = "MORROWICK_P2P_DEVICE_ID";
    static constexpr const char* kPortVariable = "MORROWICK_P2P_SIGNALING_PORT";
    // The paired devices, comma-separated.
    static constexpr const char* kPeersVariable = "MORROWICK_P2P_PEERS";

    // `program` is the engine test program; this one when empty (the tests themselves).
    P2pDeviceProcess(
        const QString& deviceId, int signalingPort, const QStringList& peers, const QString& program = {});

private:
    static QProcessEnvironment environment(
        const QString& deviceId, int signalingPort, const QStringList& peers);
};
