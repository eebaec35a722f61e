#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// One device of the peer-to-peer tests: a child copy of the engine test program with a data root,
// provider container and deletion log of its own, whose sync engine comes from the app's own
// provider and reaches the signalling server through its settings. Driven one command line at a
// time over stdin; it answers with lines and then "@@done" or "@@fail".
class P2pDeviceProcess {
public:
    static constexpr const char* kIdVariable = "MORROWICK_P2P_DEVICE_ID";
    static constexpr const char* kPortVariable = "MORROWICK_P2P_SIGNALING_PORT";
    // The paired devices, comma-separated.
    static constexpr const char* kPeersVariable = "MORROWICK_P2P_PEERS";

    // `program` is the engine test program; this one when empty (the tests themselves).
    P2pDeviceProcess(
        const QString& deviceId, int signalingPort, const QStringList& peers, const QString& program = {});
    ~P2pDeviceProcess();

    bool started() const { return started_; }
    // Runs one command; the lines it printed, or throws with the output when it failed.
    QStringList run(const QString& command);
    // Ends the device at once, as a crash or a pulled plug would.
    void kill();

private:
    bool waitFor(const QByteArray& marker);

    QString id_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    qsizetype consumed_ = 0;
    bool started_ = false;
};
