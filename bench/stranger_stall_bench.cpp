// What a stranger's frames cost the window. A device shows a pairing code ("MW-PAIR-<code>"), or
// is registered at its meeting id ("MW-MEET-<id>"), on the npm signalling server on 127.0.0.1;
// a stranger in a process of its own (node, with the server's own websocket package) sends it
//   wide_frame:        one frame whose payload is an object of 130 k keys (1 MiB),
//   200_frames:        200 frames of 1 MiB each (one long string),
//   wide_frame_at_cap: one frame of keys just under the signalling frame cap (parsed, off the
//                      window's thread),
//   frames_at_cap:     frames of exactly the cap (64 KiB as relayed), 16 MiB a second for three
//                      seconds: one sender's flood, read up to its sender and dropped past that
//                      sender's budget,
// and the figure is the longest the device's event loop went without a turn, from the first
// frame sent until a moment after the last arrived: the median of the runs, and the worst, in
// milliseconds. A frame of the window is 16 ms. A burst not sent within kBurstLimitMs (the
// server is still taking it) ends the run there, its stall counted as measured so far, and the
// stranger is replaced by a new one so that the rest of the burst weighs on no later run; the
// row then also prints how many of its runs did not finish. So a row never waits for long.
//
// The signalling server itself may break the rules: a TLS server of the bench's own (on a thread
// of its own) registers the device's socket and then, never reading again, sends for kServerRunMs
//   empty_frames:    empty text frames as its own (no "src"), 256 KiB a second,
//   one_byte_frames: frames of "x", 256 KiB a second,
//   key_updates:     TLS key updates that ask for one in return, as fast as it can, and nothing
//                    else;
// each row prints the longest the window's event loop went without a turn (median and worst of
// its runs, over the first half of each), the CPU time of the window's thread per second (over
// the second half, the loop otherwise idle), and how long ending the socket took under the flood.

#include "core/secret_store.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/signaling_settings.h"
#include "peer_rtc/socket.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/shared_preferences.h"
#include "support/flooding_tls_server.h"
#include "support/loop_stall_watch.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/raw_signaling_client.h"
#include "support/stranger_process.h"
#include "support/test_certificates.h"
#include "sync/meeting_book.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/pairing/pairing_service.h"
#include "sync/transport/peer_transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 5;
// How long one run waits for its burst to be sent.
constexpr int kBurstLimitMs = 30'000;
constexpr qint64 kMiB = 1024 * 1024;

peer_rtc::SignalingSettings localSettings(int port)
{
    peer_rtc::SignalingSettings settings = peer_rtc::SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.key = QStringLiteral("morrowick-test");
    settings.stunHosts.clear();
    return settings;
}

// Runs the event loop until `done` holds and then `padMs` more, ticking at every turn; false
// when `done` did not hold within `limitMs`.
bool runLoop(const std::function<bool()>& done, int padMs, int limitMs)
{
    QEventLoop loop;
    QTimer poll;
    bool padding = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!padding && done()) {
            padding = true;
            QTimer::singleShot(padMs, &loop, &QEventLoop::quit);
        }
    });
    poll.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return padding;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A device showing a pairing code.
struct ShownCode {
    explicit ShownCode(const peer_rtc::SignalingSettings& signaling)
    {
        prefs = SharedPreferences::open(home.filePath(QStringLiteral("preferences.json")));
        auto secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, '\x07'), QByteArray()));
        PairingService::Options options;
        options.signaling = signaling;
        service = std::make_unique<PairingService>(
            LocalIdentity { QStringLiteral("dev-a"), QStringLiteral("书房电脑") },
            std::make_shared<SharedPrefsPairedDeviceStore>(prefs), secrets, options);
        await(service->generateCode());
        if (const auto* shown = std::get_if<PairingCodeGenerated>(&service->state()))
            id = PairingCodeGenerator::pairPeerId(shown->code);
    }
    ~ShownCode() { service->dispose(); }

    QTemporaryDir home;
    std::shared_ptr<SharedPreferences> prefs;
    std::unique_ptr<PairingService> service;
    QString id;
};

// A device registered at its meeting id.
struct MeetingDevice {
    explicit MeetingDevice(const peer_rtc::SignalingSettings& signaling)
    {
        auto book
            = std::make_shared<MemoryMeetingBook>([] { return QStringList { QStringLiteral("dev-b") }; });
        PeerTransport::Callbacks callbacks;
        callbacks.isPairedDevice
            = [](QString id) -> QCoro::Task<bool> { co_return id == QLatin1String("dev-b"); };
        callbacks.pairSecret = [](QString) { return QByteArray(32, '\x42'); };
        PeerTransport::Options options;
        options.signaling = signaling;
        options.meetings = book;
        transport = std::make_unique<PeerTransport>(
            LocalIdentity { QStringLiteral("dev-a"), QStringLiteral("dev-a") }, callbacks, options);
        if (await(transport->ensurePeer()))
            id = MeetingBook::peerIdFor(await(book->ownMeetingId()));
    }
    ~MeetingDevice() { await(transport->dispose()); }

    std::unique_ptr<PeerTransport> transport;
    QString id;
};

struct Scenario {
    const char* name;
    StrangerProcess::Kind kind;
    int count;
    qint64 bytes;
    int padMs;
    // For a paced sender: its bytes a second.
    qint64 bytesPerSecond = 0;
};

struct Measured {
    // The longest stall of each run.
    std::vector<double> stalls;
    // Runs whose burst was not sent in time.
    int unfinished = 0;
};

// Runs the scenario against the device at `target`; `fresh` makes a new stranger (null when
// none could register).
Measured measure(std::unique_ptr<StrangerProcess>& stranger,
    const std::function<std::unique_ptr<StrangerProcess>()>& fresh, const QString& target,
    const Scenario& scenario)
{
    Measured measured;
    for (int run = 0; run < kRuns && stranger; ++run) {
        LoopStallWatch watch;
        const int burst
            = stranger->post(scenario.kind, target, scenario.count, scenario.bytes, scenario.bytesPerSecond);
        const bool sent = runLoop([&] { return stranger->hasSent(burst); }, scenario.padMs, kBurstLimitMs);
        measured.stalls.push_back(watch.longestMs());
        if (!sent) {
            ++measured.unfinished;
            // What is left of the burst goes with its process.
            stranger = fresh();
        }
    }
    return measured;
}

constexpr int kServerRunMs = 5000;
constexpr int kServerRuns = 3;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct ServerRow {
    const char* name;
    FloodingTlsServer::Flood flood;
};

// The device's socket against a server that floods it; prints the row's figures.
void measureServer(const ServerRow& row)
{
    const TestCertificates::Files& files = TestCertificates::files();
    std::vector<double> stalls;
    double cpuPerSecond = 0;
    double mostQuitMs = 0;
    int ended = 0;
    for (int run = 0; run < kServerRuns; ++run) {
        FloodingTlsServer server(files.serverCert, files.serverKey, row.flood);
        if (server.port() == 0) {
            std::fprintf(stderr, "the flooding server did not listen\n");
            return;
        }
        auto options = std::make_shared<peer_rtc::PeerOptions>(localSettings(server.port()).iceConfig(),
            localSettings(server.port()), peer_rtc::PeerOptionArgs {});
        auto socket = std::make_unique<peer_rtc::Socket>(options);
        socket->start(QStringLiteral("MW-MEET-bench"), QStringLiteral("t1"));
        {
            // The watch ticks at every turn, so it keeps the window busy itself: the CPU is measured
            // after it, with the loop waiting for what comes.
            LoopStallWatch watch;
            pumpEvents(std::chrono::milliseconds(kServerRunMs / 2));
            stalls.push_back(watch.longestMs());
        }
        const double cpuBefore = threadCpuMs();
        QElapsedTimer elapsed;
        elapsed.start();
        QEventLoop loop;
        QTimer::singleShot(kServerRunMs / 2, &loop, &QEventLoop::quit);
        loop.exec();
        cpuPerSecond = std::max(cpuPerSecond, (threadCpuMs() - cpuBefore) / double(elapsed.elapsed()));
        ended += socket->isDisconnected() ? 1 : 0;
        QElapsedTimer quitting;
        quitting.start();
        socket.reset();
        pumpEvents(std::chrono::milliseconds(1));
        mostQuitMs = std::max(mostQuitMs, double(quitting.nsecsElapsed()) / 1e6);
    }
    std::printf("stall_%s: %.1f ms\n", row.name, median(stalls));
    std::printf("stall_%s_worst: %.1f ms\n", row.name, *std::max_element(stalls.begin(), stalls.end()));
    std::printf("window_cpu_%s: %.0f ms/s\n", row.name, cpuPerSecond * 1000);
    std::printf("quit_%s: %.1f ms\n", row.name, mostQuitMs);
    std::printf("connection_lost_%s: %d runs\n", row.name, ended);
    std::fflush(stdout);
}

bool stillHeld(int port, const QString& id)
{
    RawSignalingClient taker(port, id);
    waitUntil(
        [&] { return taker.countOf("ID-TAKEN") + taker.countOf("OPEN") > 0; }, std::chrono::seconds(10));
    return taker.countOf("ID-TAKEN") == 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestCertificates::trust();
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    // STALL_ROWS (names, comma-separated) runs only those rows.
    const QStringList only = qEnvironmentVariable("STALL_ROWS").split(u',', Qt::SkipEmptyParts);
    constexpr qint64 kKiB = 1024;
    const QByteArray open = FloodingTlsServer::textFrame(R"({"type":"OPEN","payload":null})");
    const ServerRow serverRows[] = {
        { "empty_frames",
            { .kind = FloodingTlsServer::Flood::Kind::Frames, .bytesPerSecond = 256 * kKiB, .first = open } },
        { "one_byte_frames",
            { .kind = FloodingTlsServer::Flood::Kind::Frames,
                .payload = "x",
                .bytesPerSecond = 256 * kKiB,
                .first = open } },
        { "key_updates",
            { .kind = FloodingTlsServer::Flood::Kind::KeyUpdates, .pingEvery = 0, .first = open } },
    };
    for (const ServerRow& row : serverRows)
        if (only.isEmpty() || only.contains(QLatin1String(row.name)))
            measureServer(row);
    if (!only.isEmpty() && std::all_of(only.begin(), only.end(), [&](const QString& name) {
            return std::any_of(std::begin(serverRows), std::end(serverRows),
                [&](const ServerRow& row) { return name == QLatin1String(row.name); });
        }))
        return 0;

    PeerServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "the signalling server did not start\n");
        return 0;
    }
    const peer_rtc::SignalingSettings signaling = localSettings(server.port());
    const Scenario scenarios[] = {
        { "wide_frame", StrangerProcess::Kind::Wide, 1, kMiB, 500 },
        { "200_frames", StrangerProcess::Kind::LongString, 200, kMiB, 1500 },
        { "wide_frame_at_cap", StrangerProcess::Kind::Wide, 1, 60 * 1024, 500 },
        { "frames_at_cap", StrangerProcess::Kind::Paced, 3 * 16 * 16, peer_rtc::Socket::kMaxFrameBytes, 500,
            16 * kMiB },
    };
    for (const char* targetName : { "pairing_code", "meeting_id" }) {
        const bool pairing = QByteArray(targetName) == "pairing_code";
        std::unique_ptr<ShownCode> shown;
        std::unique_ptr<MeetingDevice> meeting;
        QString target;
        if (pairing) {
            shown = std::make_unique<ShownCode>(signaling);
            target = shown->id;
        } else {
            meeting = std::make_unique<MeetingDevice>(signaling);
            target = meeting->id;
        }
        if (target.isEmpty()) {
            std::fprintf(stderr, "the device did not register for %s\n", targetName);
            continue;
        }
        // A stranger of its own for each target (and a new one after a burst that did not finish):
        // the server may close one that has just sent hundreds of megabytes.
        int strangers = 0;
        const auto fresh = [&]() -> std::unique_ptr<StrangerProcess> {
            auto made = std::make_unique<StrangerProcess>();
            const QString id
                = QStringLiteral("MW-stranger-%1-%2").arg(QLatin1String(targetName)).arg(++strangers);
            if (!made->start(server.port(), id)) {
                std::fprintf(stderr, "the stranger did not register\n");
                return nullptr;
            }
            return made;
        };
        std::unique_ptr<StrangerProcess> stranger = fresh();
        if (!stranger)
            continue;
        for (const Scenario& scenario : scenarios) {
            if (!only.isEmpty() && !only.contains(QLatin1String(scenario.name)))
                continue;
            const Measured measured = measure(stranger, fresh, target, scenario);
            const std::vector<double>& stalls = measured.stalls;
            std::printf("stall_%s_%s: %.1f ms\n", scenario.name, targetName, median(stalls));
            std::printf("stall_%s_%s_worst: %.1f ms\n", scenario.name, targetName,
                stalls.empty() ? -1.0 : *std::max_element(stalls.begin(), stalls.end()));
            if (measured.unfinished > 0)
                std::printf(
                    "stall_%s_%s_unfinished: %d runs\n", scenario.name, targetName, measured.unfinished);
            std::fflush(stdout);
        }
        std::printf("registration_kept_%s: %d\n", targetName, stillHeld(server.port(), target) ? 1 : 0);
        shown.reset();
        meeting.reset();
        pumpEvents(std::chrono::milliseconds(50));
    }
    peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20));
    return 0;
}
