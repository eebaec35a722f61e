#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The npm `peer` signalling server (the version ./dev.sh installs under MORROWICK_NODE_DIR),
// run by a test over TLS on 127.0.0.1 with the test certificates, on a port the system picks.
class PeerServerProcess {
public:
    struct Options {
        QString key = QStringLiteral("morrowick-test");
        // How long the server keeps a client that sent nothing, and undeliverable messages.
        int aliveTimeoutMs = 60000;
        int expireTimeoutMs = 5000;
        // 0: a free port the system picks. A restarted server takes its former port.
        int port = 0;
    };

    PeerServerProcess();
    ~PeerServerProcess();

    // Starts the server and waits until it listens; false (with a test failure added) when the
    // package is missing or the server does not come up.
    bool start(Options options);
    bool start() { return start(Options {}); }
    void stop();

    int port() const { return port_; }
    // Everything the server printed so far ("Client connected: <id>" per websocket, ...).
    QString output();
    int countInOutput(const QString& text);

    // Where the server's start script should be.
    static QString scriptPath();

private:
    std::unique_ptr<QProcess> process_;
    QString output_;
    int port_ = 0;
};
