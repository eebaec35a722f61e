// Two whole devices, each a child process with its own data root and the app's own providers
// (the engine test program in its device mode), sync through the npm signalling server on
// 127.0.0.1 and real WebRTC channels. Both hold the same 50,000 messages of about 300 characters
// (Chinese and English mixed) in 100 conversations; each then edits a different 10 %. Measured:
// from "sync now" until both devices have merged the other's snapshot.

#include "support/p2p_device_process.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString program
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("test_sync_engine"));
    if (!QFileInfo::exists(program)) {
        std::fprintf(stderr, "the engine test program is not built: %s\n", qPrintable(program));
        return 0;
    }
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    TestCertificates::trust();
    PeerServerProcess server;
    if (!server.start({ .expireTimeoutMs = 1000 })) {
        std::fprintf(stderr, "the signalling server did not start\n");
        return 0;
    }
    try {
        P2pDeviceProcess a(QStringLiteral("dev-a"), server.port(), { QStringLiteral("dev-b") }, program);
        P2pDeviceProcess b(QStringLiteral("dev-b"), server.port(), { QStringLiteral("dev-a") }, program);
        if (!a.started() || !b.started())
            throw std::runtime_error("a device did not start");
        a.run(QStringLiteral("seed 50000 0 5000"));
        b.run(QStringLiteral("seed 50000 5000 5000"));
        // B registers and waits for A, as a device that synced before would.
        b.run(QStringLiteral("sync"));
        b.run(QStringLiteral("registered"));
        b.run(QStringLiteral("forget"));

        QElapsedTimer timer;
        timer.start();
        a.run(QStringLiteral("sync"));
        const QString aSaw = a.run(QStringLiteral("wait dev-b")).value(0);
        const QString bSaw = b.run(QStringLiteral("wait dev-a")).value(0);
        const qint64 ms = timer.elapsed();
        const QString merged = QStringLiteral("settled PeerSyncStatus.synced 已合并对端快照：");
        if (!aSaw.startsWith(merged) || !bSaw.startsWith(merged))
            throw std::runtime_error((aSaw + QLatin1Char('\n') + bSaw).toStdString());
        std::printf("p2p sync 50000 messages: %lld ms\n", static_cast<long long>(ms));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync did not finish: %s\n", e.what());
    }
    return 0;
}
