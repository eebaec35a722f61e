// Measures a whole snapshot sent through the sync transport: this process dials a receiver in a
// child process (the same program started with "--receive <port>"), both meeting through the
// npm signalling server on 127.0.0.1, proves the pair secret and sends 100 MB as a chunked
// "snapshot_exchange" run. MB/s counts snapshot bytes (1 MB = 10^6 bytes) from the first chunk
// until the receiver reports the whole payload joined in its file. The memory ratio is the receiver's peak
// resident size during the transfer, less its size when the channel opened, over the snapshot.

#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/extra_ca_certificates.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "sync/temporary_database_file.h"
#include "sync/transport/peer_transport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

namespace {

// Decimal megabytes, so dividing by 1e6 gives exactly 100. The sender checks the received byte
// count against this value, and the receiver divides its memory growth by it.
constexpr qint64 kSnapshotBytes = 100'000'000;
// Parent and child run the same program, so both ends hold the same 32 bytes without exchanging
// them.
const QByteArray kSecret(32, '\x21');

peer_rtc::SignalingSettings localSettings(int port)
{
    peer_rtc::SignalingSettings settings = peer_rtc::SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.key = QStringLiteral("morrowick-test");
    // With no STUN hosts, and with addresses limited to loopback in makeTransport, the connection
    // is set up on this machine alone.
    settings.stunHosts.clear();
    return settings;
}

// Builds either end; the two differ only in their ids and in what onMessage does. The transport
// writes the opened connection through the raw pointer `channel`, so the caller's variable has to
// outlive the callbacks.
std::unique_ptr<PeerTransport> makeTransport(const QString& own, const QString& other, int port,
    std::shared_ptr<peer_rtc::DataConnection>* channel, std::function<void(const SyncWireMessage&)> onMessage)
{
    PeerTransport::Callbacks callbacks;
    callbacks.isPairedDevice = [other](QString id) -> QCoro::Task<bool> { co_return id == other; };
    callbacks.connectionAllowed = [] { return true; };
    // The sender has no other way to the connection: send() waits for this variable to become
    // non-null, then passes it to sendSnapshotExchange.
    callbacks.onChannelOpen
        = [channel](QString, std::shared_ptr<peer_rtc::DataConnection> c) { *channel = c; };
    callbacks.onWire = [onMessage](QString, std::shared_ptr<peer_rtc::DataConnection>,
                           SyncWireMessage message) -> QCoro::Task<void> {
        onMessage(message);
        co_return;
    };
    callbacks.onError = [](QString id, QString text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(id), qPrintable(text));
    };
    callbacks.onClosed = [](QString) {};
    callbacks.pairSecret = [](QString) { return kSecret; };
    callbacks.pairedDevices = [other]() -> QCoro::Task<QStringList> { co_return QStringList { other }; };
    PeerTransport::Options options;
    options.signaling = localSettings(port);
    peer_rtc::RtcSettings rtc;
    rtc.localAddresses = peer_rtc::RtcSettings::LocalAddresses::LoopbackOnly;
    options.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(rtc);
    return std::make_unique<PeerTransport>(
        LocalIdentity { own, own }, std::move(callbacks), std::move(options));
}

// Resident and peak resident size of this process, in bytes.
qint64 statusBytes(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The kernel reports these fields in kB, so "VmRSS: 1234 kB" becomes 1234 * 1024 = 1263616
    // bytes. A missing field gives -1, like a file that cannot be opened.
    const QRegularExpression line(QLatin1String(field) + QStringLiteral(":\\s+(\\d+) kB"));
    const auto match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

// The receiving device: prints "ready" once registered, then "done <bytes> <sha256> <ratio>".
int receive(int port)
{
    std::shared_ptr<peer_rtc::DataConnection> channel;
    // Declared before it is built because the message handler below uses the transport itself,
    // through this variable.
    std::unique_ptr<PeerTransport> transport;
    std::shared_ptr<TemporaryDatabaseFile> whole;
    qint64 baseline = -1;
    transport = makeTransport(QStringLiteral("bench-b"), QStringLiteral("bench-a"), port, &channel,
        [&](const SyncWireMessage& message) {
            const auto* chunk = message.as<SnapshotExchangeMessage>();
            if (!chunk)
                return;
            // Taken once, at the first chunk and before it is appended, so memory used for
            // start-up and connecting stays out of the ratio.
            if (baseline < 0)
                baseline = statusBytes("VmRSS");
            // A file comes back only when append has one to give; storing it in `whole` ends the
            // wait below.
            if (auto file
                = transport->exchangeReceiver().append(QStringLiteral("bench-a"), chunk->data, chunk->last))
                whole = std::move(file);
        });
    if (!await(transport->ensurePeer()))
        return 1;
    std::printf("ready\n");
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // not see the line and would give up after 30 seconds.
    std::fflush(stdout);
    if (!waitUntil([&] { return whole != nullptr; }, std::chrono::minutes(5)))
        return 1;
    // VmHWM is a peak that reading the file back would raise by the payload's size, so it is
    // sampled first. A baseline of 60,000,000 bytes and a peak of 85,000,000 give 0.25.
    const double ratio = double(statusBytes("VmHWM") - baseline) / double(kSnapshotBytes);
    // Read back only now: the payload went to its file as it arrived.
    const QByteArray bytes = fileBytes(whole->path());
    // send() parses this line with its `done` expression, so the order and format of the fields
    // must change in both places together.
    std::printf("done %lld %s %.2f\n", static_cast<long long>(bytes.size()),
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().constData(), ratio);
    std::fflush(stdout);
    // Let the last acknowledgements go out before the channel ends.
    pumpEvents(std::chrono::milliseconds(200));
    await(transport->dispose());
    return 0;
}

// The -1 values remain when a run ends early or the payload fails its check, and main prints them
// as they are.
struct Figures {
    double megabytesPerSecond = -1;
    double memoryRatio = -1;
};

Figures send(int port)
{
    Figures figures;
    QProcess child;
    // Errors from the child appear on this process's stderr, while its stdout stays piped for
    // readChild to parse.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--receive"), QString::number(port) });
    QByteArray childOutput;
    const auto readChild = [&] {
        // Output is accumulated because a line can arrive in pieces; each search runs over
        // everything received so far.
        childOutput += child.readAllStandardOutput();
        return childOutput;
    };
    // The receiver prints this only after ensurePeer succeeds, so dialling waits until there is a
    // registered peer to reach.
    if (!waitUntil([&] { return readChild().contains("ready\n"); }, std::chrono::seconds(30)))
        return figures;

    std::shared_ptr<peer_rtc::DataConnection> channel;
    auto transport = makeTransport(
        QStringLiteral("bench-a"), QStringLiteral("bench-b"), port, &channel, [](const SyncWireMessage&) {});
    if (!await(transport->dialIfInitiator(QStringLiteral("bench-b")))
        || !waitUntil([&] { return channel != nullptr; }, std::chrono::seconds(30)))
        return figures;

    QByteArray snapshot(kSnapshotBytes, Qt::Uninitialized);
    // Fills the payload with a repeatable, varied pattern, taking bits 24 to 31 of each product: i
    // = 1 gives 0x9E, i = 2 gives 0x13C cut to 0x3C. The product is 64-bit and stays near 2.7e17,
    // so it does not overflow.
    for (qint64 i = 0; i < kSnapshotBytes; ++i)
        snapshot[i] = char((i * 2654435761u) >> 24);
    // Must come before the snapshot is moved into the send, and before the clock starts so that
    // hashing here is not timed.
    const QByteArray digest = QCryptographicHash::hash(snapshot, QCryptographicHash::Sha256).toHex();

    QElapsedTimer clock;
    clock.start();
    // Not awaited: the end of the transfer is taken from the child's report, not from this task
    // finishing.
    auto sending = transport->sendSnapshotExchange(channel, std::move(snapshot));
    static const QRegularExpression done(QStringLiteral("done (\\d+) ([0-9a-f]+) ([0-9.]+)"));
    QRegularExpressionMatch match;
    const bool arrived = waitUntil(
        [&] {
            match = done.match(QString::fromLatin1(readChild()));
            // A child that exits early also ends the wait, instead of using up the five minutes.
            // `arrived` can therefore be true without a match, which is why the match is tested
            // again below.
            return match.hasMatch() || child.state() == QProcess::NotRunning;
        },
        std::chrono::minutes(5));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (arrived && match.hasMatch() && match.captured(1).toLongLong() == kSnapshotBytes
        && match.captured(2).toLatin1() == digest) {
        // 100 MB in 4 seconds gives 25.0.
        figures.megabytesPerSecond = double(kSnapshotBytes) / 1e6 / seconds;
        figures.memoryRatio = match.captured(3).toDouble();
    } else {
        std::fprintf(stderr, "the snapshot did not arrive whole\n");
    }
    // The child still pumps events and disposes its own transport after reporting, so this end
    // stays up until it exits, for at most ten seconds.
    child.waitForFinished(10000);
    await(transport->dispose());
    transport.reset();
    pumpEvents(std::chrono::milliseconds(50));
    // Runs after the transport is destroyed, so the pipelines it released can finish before the
    // process ends.
    peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20));
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--receive")) {
        // The parent's certificate authority, named in the environment it passed on.
        ExtraCaCertificates::install();
        return receive(args[2].toInt());
    }
    // Has to precede send(), since the child receives its environment when it is started there.
    TestCertificates::trust();
    PeerServerProcess server;
    Figures figures;
    if (server.start())
        figures = send(server.port());
    else
        std::fprintf(stderr, "the signalling server did not start\n");
    std::printf("snapshot transfer: %.1f MB/s\n", figures.megabytesPerSecond);
    std::printf("snapshot receive peak memory ratio: %.2f\n", figures.memoryRatio);
    return 0;
}
