// Two whole devices, each a child process of the two-device test program with its own data
// root, sync as their users would: through the npm signalling server and real WebRTC channels,
// and through the local COS bucket, all on 127.0.0.1. Measured from the first tap until both
// devices settled:
// - one peer-to-peer round (sync on both, both merge the other's snapshot) and one cloud round
//   (one-tap runs on A, B, then A) with 10,000 messages of about 300 characters on each side;
// - one peer-to-peer round between a device holding a database of about 100 MB and an empty one:
//   database bytes (1 MB = 10^6 bytes) per second of that round.

#include "support/child_device_process.h"
#include "support/local_ai_server.h"
#include "support/local_cos_server.h"
#include "support/peer_server_process.h"
#include "support/test_certificates.h"
#include "support/two_device_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

struct Servers {
    LocalAiServer ai;
    LocalCosServer cos;
    PeerServerProcess signaling;
    QTemporaryDir roots;
};

std::unique_ptr<ChildDeviceProcess> startDevice(Servers& servers, const QString& name, const QString& program)
{
    const QString root = servers.roots.filePath(name);
    QDir().mkpath(root);
    auto device = std::make_unique<ChildDeviceProcess>(name,
        two_devices::deviceEnvironment(
            name, root, servers.ai.baseUrl(), servers.cos.endpoint(), servers.signaling.port()),
        QString::fromLatin1(two_devices::kChildTest), program);
    if (!device->started())
        throw std::runtime_error("a device did not start: " + device->output().toStdString());
    return device;
}

QString firstOf(const QStringList& lines, const QString& kind)
{
    for (const QString& line : lines)
        if (line.startsWith(kind + QLatin1Char(' ')))
            return line.mid(kind.size() + 1);
    return {};
}

void pair(ChildDeviceProcess& a, ChildDeviceProcess& b)
{
    const QString code = firstOf(a.run(QStringLiteral("pair-show")), QStringLiteral("code"));
    b.run(QStringLiteral("pair-enter ") + code);
    a.run(QStringLiteral("pair-confirm"));
    b.run(QStringLiteral("pair-confirm"));
    a.run(QStringLiteral("pair-wait"));
    b.run(QStringLiteral("pair-wait"));
}

// Sync on both; the milliseconds until both merged the other's snapshot.
qint64 peerToPeerRound(ChildDeviceProcess& a, ChildDeviceProcess& b)
{
    QElapsedTimer timer;
    timer.start();
    a.run(QStringLiteral("p2p-sync"));
    b.run(QStringLiteral("p2p-sync"));
    for (ChildDeviceProcess* device : { &a, &b }) {
        const QString state = firstOf(device->run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
        if (!state.contains(QStringLiteral("已合并对端快照")))
            throw std::runtime_error((device->name() + QStringLiteral(": ") + state).toStdString());
    }
    return timer.elapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString program
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("test_two_devices"));
    if (!QFileInfo::exists(program)) {
        std::fprintf(stderr, "the two-device test program is not built: %s\n", qPrintable(program));
        return 0;
    }
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    TestCertificates::trust();
    Servers servers;
    PeerServerProcess::Options options;
    options.key = QString::fromLatin1(two_devices::kSignalingKey);
    if (!servers.ai.start() || !servers.cos.start() || !servers.signaling.start(options)) {
        std::fprintf(stderr, "a local server did not start\n");
        return 0;
    }
    try {
        {
            auto a = startDevice(servers, QStringLiteral("甲"), program);
            auto b = startDevice(servers, QStringLiteral("乙"), program);
            a->run(QStringLiteral("seed c-a 10000 300"));
            b->run(QStringLiteral("seed c-b 10000 300"));
            pair(*a, *b);
            a->run(QStringLiteral("p2p-steps"));
            b->run(QStringLiteral("p2p-steps"));
            std::printf(
                "p2p round 10000 messages: %lld ms\n", static_cast<long long>(peerToPeerRound(*a, *b)));
            for (const auto& [device, side] : { std::pair { a.get(), "a" }, std::pair { b.get(), "b" } })
                for (const QString& line : device->run(QStringLiteral("p2p-steps")))
                    if (line.startsWith(QStringLiteral("step ")))
                        std::fprintf(stderr, "10k step %s %s ms\n", side, qPrintable(line.mid(5)));
            std::fflush(stdout);

            for (ChildDeviceProcess* device : { a.get(), b.get() }) {
                device->run(QStringLiteral("cloud-config"));
                device->run(QStringLiteral("cloud-mode"));
            }
            QElapsedTimer timer;
            timer.start();
            for (ChildDeviceProcess* device : { a.get(), b.get(), a.get() }) {
                QElapsedTimer step;
                step.start();
                device->run(QStringLiteral("cloud-sync"));
                std::fprintf(stderr, "cloud step %s sync: %lld ms\n", qPrintable(device->name()),
                    static_cast<long long>(step.elapsed()));
            }
            std::printf("cloud round 10000 messages: %lld ms\n", static_cast<long long>(timer.elapsed()));
            std::fflush(stdout);
        }
        {
            auto big = startDevice(servers, QStringLiteral("丙"), program);
            auto empty = startDevice(servers, QStringLiteral("丁"), program);
            // About 2,150 bytes a message, the index included.
            big->run(QStringLiteral("seed c-big 46500 900"));
            const qint64 bytes
                = firstOf(big->run(QStringLiteral("db-size")), QStringLiteral("bytes")).toLongLong();
            pair(*big, *empty);
            big->run(QStringLiteral("p2p-steps"));
            empty->run(QStringLiteral("p2p-steps"));
            const qint64 ms = peerToPeerRound(*big, *empty);
            std::fprintf(stderr, "database of %lld bytes synced in %lld ms\n", static_cast<long long>(bytes),
                static_cast<long long>(ms));
            // Where the round's time went, on each side: the full device sends the large
            // snapshot and merges the empty one's, the empty device the other way round.
            for (const auto& [device, side] :
                { std::pair { big.get(), "full" }, std::pair { empty.get(), "empty" } })
                for (const QString& line : device->run(QStringLiteral("p2p-steps")))
                    if (line.startsWith(QStringLiteral("step ")))
                        std::printf("p2p step %s %s ms\n", side, qPrintable(line.mid(5)));
            std::printf(
                "p2p transfer 100 MB database: %.1f MB/s\n", (double(bytes) / 1e6) / (double(ms) / 1000.0));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the benchmark did not finish: %s\n", e.what());
    }
    return 0;
}
