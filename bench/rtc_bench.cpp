// Measures the WebRTC data connections: two peers in one process, meeting through the npm
// signalling server on 127.0.0.1, open a connection (from dialling until both ends are open),
// then one sends a 100 MB snapshot the way the sync transport does, as JSON frames that carry
// 32768 base64 characters each, and the other decodes it. MB/s counts snapshot bytes before
// base64, 1 MB = 10^6 bytes, from the first frame sent until the last one is decoded.

#include "base/json.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/signaling_settings.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace peer_rtc;

namespace {

constexpr qint64 kSnapshotBytes = 100'000'000;
constexpr int kChunkCharacters = 32768;

struct Figures {
    double openMs = -1;
    double megabytesPerSecond = -1;
};

std::unique_ptr<Peer> openPeer(int port, const QString& id, std::shared_ptr<DataConnection>* incoming)
{
    SignalingSettings settings = SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.key = QStringLiteral("morrowick-test");
    settings.stunHosts.clear();
    RtcSettings rtc;
    rtc.localAddresses = RtcSettings::LocalAddresses::LoopbackOnly;
    auto peer = std::make_unique<Peer>(
        id, PeerOptions(settings.iceConfig(), settings), std::make_shared<RtcConnectionFactory>(rtc));
    bool open = false;
    QObject::connect(peer.get(), &Peer::open, [&open] { open = true; });
    QObject::connect(
        peer.get(), &Peer::connection, [incoming](std::shared_ptr<DataConnection> c) { *incoming = c; });
    if (!waitUntil([&] { return open; }, std::chrono::seconds(15)))
        return nullptr;
    QObject::disconnect(peer.get(), &Peer::open, nullptr, nullptr);
    return peer;
}

QCoro::Task<void> sendSnapshot(std::shared_ptr<DataConnection> connection, QByteArray base64)
{
    for (qsizetype at = 0; at < base64.size(); at += kChunkCharacters) {
        // Built key by key: GCC cannot take string literals in a braced list inside a coroutine.
        Json frame;
        frame["type"] = std::string("snapshot_exchange");
        frame["fromDevice"] = std::string("bench");
        frame["data"] = base64.mid(at, kChunkCharacters).toStdString();
        frame["last"] = at + kChunkCharacters >= base64.size();
        co_await connection->send(std::move(frame));
    }
}

Figures measure(int port)
{
    Figures figures;
    std::shared_ptr<DataConnection> unused;
    std::shared_ptr<DataConnection> answering;
    std::unique_ptr<Peer> a = openPeer(port, QStringLiteral("bench-a"), &unused);
    std::unique_ptr<Peer> b = openPeer(port, QStringLiteral("bench-b"), &answering);
    if (!a || !b)
        return figures;

    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<DataConnection> dialling = a->connect(QStringLiteral("bench-b"));
    if (!waitUntil(
            [&] { return dialling->isOpen() && answering && answering->isOpen(); }, std::chrono::seconds(30)))
        return figures;
    figures.openMs = double(clock.nsecsElapsed()) / 1e6;

    QByteArray snapshot(kSnapshotBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < kSnapshotBytes; ++i)
        snapshot[i] = char((i * 2654435761u) >> 24);
    const QByteArray base64 = snapshot.toBase64();
    qint64 decoded = 0;
    bool last = false;
    QObject::connect(answering.get(), &DataConnection::data, [&](const Json& frame) {
        decoded += QByteArray::fromBase64(QByteArray::fromStdString(frame.value("data", ""))).size();
        last = frame.value("last", false);
    });
    clock.restart();
    QCoro::Task<void> sending = sendSnapshot(dialling, base64);
    if (waitUntil([&] { return last; }, std::chrono::minutes(5)) && decoded == kSnapshotBytes)
        figures.megabytesPerSecond = double(kSnapshotBytes) / 1e6 / (double(clock.nsecsElapsed()) / 1e9);
    dialling->dispose();
    answering->dispose();
    a.reset();
    b.reset();
    pumpEvents(std::chrono::milliseconds(50));
    PipelineTeardown::waitForAll(std::chrono::seconds(20));
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestCertificates::trust();
    PeerServerProcess server;
    Figures figures;
    if (server.start())
        figures = measure(server.port());
    else
        std::fprintf(stderr, "the signalling server did not start\n");
    std::printf("rtc open: %.0f ms\n", figures.openMs);
    std::printf("rtc transfer: %.1f MB/s\n", figures.megabytesPerSecond);
    return 0;
}
