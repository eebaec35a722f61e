/*
 * Runs the PeerJS signalling server as a node child process for tests. start() launches it, reads
 * the chosen port from its printed output, then probes that port until it accepts a connection.
 * Each failure is reported to the running test and also returned as false. The output read so far
 * is kept in one string, which serves both the port search and the failure messages.
 */
#include "support/peer_server_process.h"

#include "support/qt_helpers.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>

PeerServerProcess::PeerServerProcess() = default;

PeerServerProcess::~PeerServerProcess()
{
    stop();
}

QString PeerServerProcess::scriptPath()
{
    QString nodeDir = qEnvironmentVariable("MORROWICK_NODE_DIR");
    if (nodeDir.isEmpty()) // run by hand from <build>/bin
        nodeDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../node");
    return QDir::cleanPath(nodeDir + QStringLiteral("/node_modules/peer/dist/bin/peerjs.js"));
}

bool PeerServerProcess::start(Options options)
{
    // Ends a server still running from an earlier call, so one object holds at most one child.
    stop();
    const QString script = scriptPath();
    if (!QFileInfo::exists(script)) {
        ADD_FAILURE() << "the signalling server is not installed at " << script.toStdString()
                      << " (./dev.sh build installs it)";
        return false;
    }
    const TestCertificates::Files& certs = TestCertificates::files();
    process_ = std::make_unique<QProcess>();
    // Error output joins standard output, so a failure message can show what node complained
    // about.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without --port the server listens on $PORT; 0 lets the system pick a free one, which the
    // server then prints.
    env.insert(QStringLiteral("PORT"), QString::number(options.port));
    process_->setProcessEnvironment(env);
    process_->start(QStringLiteral("node"),
        { script, QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--key"), options.key,
            QStringLiteral("--path"), QStringLiteral("/"), QStringLiteral("--sslkey"), certs.serverKey,
            QStringLiteral("--sslcert"), certs.serverCert, QStringLiteral("--alive_timeout"),
            QString::number(options.aliveTimeoutMs), QStringLiteral("--expire_timeout"),
            QString::number(options.expireTimeoutMs) });
    if (!process_->waitForStarted(10000)) {
        ADD_FAILURE() << "node could not be started (./dev.sh installs nodejs)";
        return false;
    }
    static const QRegularExpression started(QStringLiteral("Started PeerServer on \\S+, port: (\\d+)"));
    // An exit also ends the wait, so a server that dies at once does not cost the full 30 seconds.
    // That is why the port is checked as well afterwards.
    const bool up = waitUntil(
        [&] {
            const auto match = started.match(output());
            if (match.hasMatch())
                port_ = match.captured(1).toInt();
            return port_ > 0 || process_->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30));
    if (!up || port_ <= 0) {
        ADD_FAILURE() << "the signalling server did not start: " << output().toStdString();
        return false;
    }
    // On a port given in advance the server announces itself before it listens.
    const bool listening = waitUntil(
        [&] {
            // A new socket for each try, given 200 ms to connect; the probe connection closes when
            // it goes out of scope.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            return probe.waitForConnected(200);
        },
        std::chrono::seconds(10));
    if (!listening) {
        ADD_FAILURE() << "the signalling server does not accept connections: " << output().toStdString();
        return false;
    }
    return true;
}

// Does nothing without a process, so it can be called repeatedly and from the destructor. The
// child gets 5 seconds to end by itself before it is killed, and the wait after that lets it
// finish before the QProcess is destroyed.
void PeerServerProcess::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
    port_ = 0;
}

QString PeerServerProcess::output()
{
    // readAll() hands out each byte once, so new text is appended to what was read before and
    // callers get the whole text.
    if (process_)
        output_ += QString::fromUtf8(process_->readAll());
    return output_;
}

// Counts over all the text kept so far, so a test looking for a new event compares the count
// before and after it.
int PeerServerProcess::countInOutput(const QString& text)
{
    return int(output().count(text));
}
