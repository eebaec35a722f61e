// Anyone on the public signalling server can address a shown code, a meeting id that leaked and
// an old-form "MW-<device id>". Whatever a stranger sends there, and however fast, the device
// keeps answering within a frame's time, keeps its registration, and builds nothing for it; and
// a registration lost for any other reason comes back at once.

#include "support/loop_stall_watch.h"
#include "support/raw_signaling_client.h"
#include "support/stranger_process.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/pairing/pairing_fixture.h"
#include "sync/transport/peer_transport.h"
#include "transport_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

using namespace std::chrono_literals;

// The longest the loop may be held while a stranger sends. It guards against a parse that holds
// the window for seconds (a reader that finds each key by a scan of the others takes four for the
// wide object); how long a sound parse holds it is measured by the stall benchmark. The
// sanitizers make every parse several times slower: 200 frames of 1 MB held the loop 2.7 s there.
#ifdef __SANITIZE_ADDRESS__
constexpr double kLongestStallMs = 8000.0;
#else
constexpr double kLongestStallMs = 1000.0;
#endif

// Passes the device's connections to the server through, byte for byte, until the test cuts
// them all: the network dropping under a live websocket.
class CuttingProxy : public QTcpServer {
public:
    explicit CuttingProxy(int serverPort)
        : serverPort_(serverPort)
    {
        listen(QHostAddress::LocalHost, 0);
    }
    void cutAll()
    {
        for (const auto& [near, far] : pairs_) {
            if (near)
                near->abort();
            if (far)
                far->abort();
        }
        pairs_.clear();
    }
    int connectionsMade() const { return made_; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* near = new QTcpSocket(this);
        auto* far = new QTcpSocket(this);
        near->setSocketDescriptor(descriptor);
        ++made_;
        pairs_.push_back({ near, far });
        connect(near, &QTcpSocket::readyRead, far, [near, far] {
            if (far->state() == QAbstractSocket::ConnectedState)
                far->write(near->readAll());
        });
        connect(far, &QTcpSocket::readyRead, near, [near, far] { near->write(far->readAll()); });
        connect(far, &QTcpSocket::connected, far, [near, far] { far->write(near->readAll()); });
        connect(near, &QTcpSocket::disconnected, far, &QTcpSocket::disconnectFromHost);
        connect(far, &QTcpSocket::disconnected, near, &QTcpSocket::disconnectFromHost);
        far->connectToHost(QHostAddress::LocalHost, quint16(serverPort_));
    }

private:
    int serverPort_;
    int made_ = 0;
    std::vector<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs_;
};

enum class Target { ShownCode, MeetingId, OldForm };

std::string targetName(const ::testing::TestParamInfo<Target>& info)
{
    switch (info.param) {
    case Target::ShownCode:
        return "ShownCode";
    case Target::MeetingId:
        return "MeetingId";
    case Target::OldForm:
        return "OldForm";
    }
    return "";
}

struct StrangerInput {
    const char* name;
    StrangerProcess::Kind kind;
    int count;
    qint64 bytes;
};

// The device a stranger addresses: a shown code, or a transport registered at its meeting id
// and (a paired device not having moved) at its old-form id.
class StrangerFramesTest : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override { ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 })); }

    void TearDown() override
    {
        dropDevice();
        pumpEvents(50ms);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    void dropDevice()
    {
        for (PairingDevice* device : { pairing.get(), dialler.get() }) {
            if (device)
                device->service->dispose();
        }
        pairing.reset();
        dialler.reset();
        for (TransportDevice* device : { &a, &b }) {
            if (device->transport)
                await(device->transport->dispose());
            device->channel.reset();
            device->transport.reset();
        }
        if (transport)
            await(transport->dispose());
        transport.reset();
        pumpEvents(50ms);
    }

    // A fresh device for the target, on the server at `port` (the server's own unless a proxy
    // stands between); the id a stranger reaches it at.
    QString startDevice(int port = 0)
    {
        dropDevice();
        errors.clear();
        const peer_rtc::SignalingSettings signaling = localSignaling(port ? port : server.port());
        if (GetParam() == Target::ShownCode) {
            pairing = std::make_unique<PairingDevice>(
                QStringLiteral("dev-a"), QStringLiteral("书房电脑"), signaling);
            await(pairing->service->generateCode());
            const auto* shown = pairing->current<PairingCodeGenerated>();
            EXPECT_NE(shown, nullptr) << pairing->reasons().join('|').toStdString();
            return shown ? PairingCodeGenerator::pairPeerId(shown->code) : QString();
        }
        factory = std::make_shared<KeepingConnectionFactory>();
        book = std::make_shared<MemoryMeetingBook>([] { return QStringList { QStringLiteral("dev-b") }; });
        PeerTransport::Callbacks callbacks;
        callbacks.isPairedDevice
            = [](QString id) -> QCoro::Task<bool> { co_return id == QLatin1String("dev-b"); };
        callbacks.onError = [this](QString id, QString text) { errors << id + QStringLiteral(": ") + text; };
        callbacks.onChannelOpen
            = [this](QString id, std::shared_ptr<peer_rtc::DataConnection>) { opened << id; };
        callbacks.pairSecret = [](QString) { return QByteArray(32, '\x42'); };
        PeerTransport::Options options;
        options.signaling = signaling;
        options.connectionFactory = factory;
        options.meetings = book;
        transport = std::make_unique<PeerTransport>(
            LocalIdentity { QStringLiteral("dev-a"), QStringLiteral("dev-a 的电脑") }, callbacks, options);
        EXPECT_TRUE(await(transport->ensurePeer()));
        EXPECT_TRUE(transport->hasOldFormPeer());
        if (GetParam() == Target::OldForm)
            return PairingCodeGenerator::stablePeerId(QStringLiteral("dev-a"));
        return MeetingBook::peerIdFor(await(book->ownMeetingId()));
    }

    // Whether the server still holds the id for the device: whoever else tries to register it
    // is refused.
    bool stillHeld(const QString& id)
    {
        RawSignalingClient taker(server.port(), id);
        EXPECT_TRUE(waitUntil([&] { return taker.countOf("ID-TAKEN") + taker.countOf("OPEN") > 0; }, 10s));
        return taker.countOf("ID-TAKEN") == 1 && taker.countOf("OPEN") == 0;
    }

    // Nothing was built for the stranger and nothing changed in the device's state.
    void expectNothingBuilt()
    {
        if (pairing) {
            EXPECT_TRUE(pairing->factory->made.isEmpty());
            EXPECT_NE(pairing->current<PairingCodeGenerated>(), nullptr)
                << pairing->names().join('|').toStdString();
            EXPECT_TRUE(pairing->reasons().isEmpty()) << pairing->reasons().join('|').toStdString();
            return;
        }
        EXPECT_TRUE(factory->made.isEmpty());
        EXPECT_EQ(transport->bindingCount(), 0);
        EXPECT_TRUE(transport->hasPeer());
        EXPECT_TRUE(transport->hasOldFormPeer());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    }

    // Two devices paired and moved to meeting ids, as after their first sync; their transports
    // are made afresh on the same books, as when both programs start again.
    void startPairedDevices()
    {
        dropDevice();
        a = {};
        b = {};
        a.deviceId = QStringLiteral("dev-a");
        b.deviceId = QStringLiteral("dev-b");
        a.paired = { b.deviceId };
        b.paired = { a.deviceId };
        a.secrets[b.deviceId] = b.secrets[a.deviceId] = QByteArray(32, '\x42');
        bookA = std::make_shared<MemoryMeetingBook>([] { return QStringList { QStringLiteral("dev-b") }; });
        bookB = std::make_shared<MemoryMeetingBook>([] { return QStringList { QStringLiteral("dev-a") }; });
        makeBoth();
        ASSERT_TRUE(syncBoth());
        ASSERT_TRUE(waitUntil(
            [&] { return bookA->recordOf(b.deviceId).moved() && bookB->recordOf(a.deviceId).moved(); }, 20s));
        for (TransportDevice* device : { &a, &b }) {
            await(device->transport->dispose());
            device->transport.reset();
            device->channel.reset();
            device->opened.clear();
            device->errors.clear();
        }
        pumpEvents(100ms);
        makeBoth();
        ASSERT_TRUE(await(a.transport->ensurePeer()));
        ASSERT_TRUE(await(b.transport->ensurePeer()));
    }

    void makeBoth()
    {
        for (TransportDevice* device : { &a, &b }) {
            PeerTransport::Options o;
            o.signaling = localSignaling(server.port());
            o.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
            o.meetings = device == &a ? bookA : bookB;
            device->transport = std::make_unique<PeerTransport>(
                LocalIdentity { device->deviceId, device->deviceId + QStringLiteral(" 的电脑") },
                device->callbacks(), std::move(o));
        }
    }

    // A sync as either device's user starts it: B asks, then A (which dials); both channels open
    // and proven. WebRTC on a loaded machine takes its time: the bound is generous.
    bool syncBoth()
    {
        if (!await(b.transport->dialIfInitiator(a.deviceId))
            || !await(a.transport->dialIfInitiator(b.deviceId)))
            return false;
        return waitUntil([&] { return !a.opened.isEmpty() && !b.opened.isEmpty(); }, 60s);
    }

    PeerServerProcess server;
    std::unique_ptr<PairingDevice> pairing;
    // The device that enters the shown code.
    std::unique_ptr<PairingDevice> dialler;
    TransportDevice a;
    TransportDevice b;
    std::shared_ptr<MemoryMeetingBook> bookA;
    std::shared_ptr<MemoryMeetingBook> bookB;
    std::shared_ptr<KeepingConnectionFactory> factory;
    std::shared_ptr<MemoryMeetingBook> book;
    std::unique_ptr<PeerTransport> transport;
    QStringList errors;
    QStringList opened;
};

} // namespace

TEST_P(StrangerFramesTest, AStrangersFramesCostNoStallNoRegistrationAndBuildNothing)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const StrangerInput inputs[] = {
        // 32 k keys: four seconds on a reader that inserts each key by a scan of the others.
        { "wide object", StrangerProcess::Kind::Wide, 1, 256 * 1024 },
        { "wide object under the frame cap", StrangerProcess::Kind::Wide, 1, 60 * 1024 },
        // A fifth of a second each on such a reader, one after another.
        { "20 wide objects under the frame cap", StrangerProcess::Kind::Wide, 20, 60 * 1024 },
        { "long string", StrangerProcess::Kind::LongString, 1, 1'200'000 },
        { "200 large frames", StrangerProcess::Kind::LongString, 200, 1'000'000 },
        { "oversized frame", StrangerProcess::Kind::LongString, 1, 5 * kMiB },
        { "plain non-JSON", StrangerProcess::Kind::Plain, 1, kMiB },
        { "every signalling type", StrangerProcess::Kind::EveryType, 1, 40 * 1024 },
    };
    int strangers = 0;
    for (const StrangerInput& input : inputs) {
        SCOPED_TRACE(input.name);
        const QString target = startDevice();
        ASSERT_FALSE(target.isEmpty());
        StrangerProcess stranger;
        ASSERT_TRUE(stranger.start(server.port(), QStringLiteral("MW-stranger-%1").arg(++strangers)));
        pumpEvents(100ms);

        LoopStallWatch watch;
        ASSERT_TRUE(stranger.send(input.kind, target, input.count, input.bytes))
            << stranger.output().toStdString();
        // What the server relays reaches the device within moments of being sent; whatever it
        // costs the device shows in the time the loop was held.
        pumpEvents(std::chrono::milliseconds(1000 + input.count * input.bytes / (100 * 1000)));
        // A frame is 16 ms; on a machine busy with other builds the loop may miss a few.
        EXPECT_LT(watch.longestMs(), kLongestStallMs);

        EXPECT_TRUE(stillHeld(target)) << target.toStdString();
        expectNothingBuilt();
    }
}

// One sender floods the id a device is reached at, with frames of exactly the frame cap or of a
// signalling message's size, at several rates: that sender loses its own frames, and the
// paired device's (and the server's) still arrive, so a sync or a pairing goes through as
// without the flood.
TEST_P(StrangerFramesTest, OneSendersFloodLeavesThePairedDeviceThrough)
{
    if (GetParam() == Target::OldForm)
        GTEST_SKIP() << "two devices that synced once meet at meeting ids";
    constexpr qint64 kMiB = 1024 * 1024;
    const struct {
        const char* name;
        qint64 frameBytes;
        qint64 bytesPerSecond;
        // At a meeting id: the device that dials is flooded (else the other one).
        bool floodDialler;
    } rows[] = {
        { "frames at the cap, 4 MiB/s", peer_rtc::Socket::kMaxFrameBytes, 4 * kMiB, false },
        { "frames at the cap, 16 MiB/s", peer_rtc::Socket::kMaxFrameBytes, 16 * kMiB, true },
        { "frames at the cap, 16 MiB/s, to the other", peer_rtc::Socket::kMaxFrameBytes, 16 * kMiB, false },
        { "signalling-sized frames, 4 MiB/s", 2048, 4 * kMiB, true },
        { "offer-sized frames, 8 MiB/s", 4096, 8 * kMiB, false },
    };
    int strangers = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString target;
        QString code;
        if (GetParam() == Target::ShownCode) {
            target = startDevice();
            ASSERT_FALSE(target.isEmpty());
            code = pairing->current<PairingCodeGenerated>()->code;
        } else {
            startPairedDevices();
            if (HasFatalFailure())
                return;
            target = MeetingBook::peerIdFor(await((row.floodDialler ? bookA : bookB)->ownMeetingId()));
        }
        StrangerProcess stranger;
        ASSERT_TRUE(stranger.start(server.port(), QStringLiteral("MW-flood-%1").arg(++strangers)));
        stranger.post(StrangerProcess::Kind::Paced, target, 1'000'000, row.frameBytes, row.bytesPerSecond);
        // The flood is on before the paired device says anything.
        pumpEvents(500ms);

        if (GetParam() == Target::ShownCode) {
            dialler = std::make_unique<PairingDevice>(
                QStringLiteral("dev-b"), QStringLiteral("Laptop"), localSignaling(server.port()));
            await(dialler->service->enterCode(code));
            EXPECT_TRUE(waitUntil(
                [&] {
                    return pairing->current<PairingAwaitingPeerConfirm>()
                        && dialler->current<PairingAwaitingPeerConfirm>();
                },
                60s))
                << pairing->reasons().join('|').toStdString() << dialler->reasons().join('|').toStdString();
            if (pairing->current<PairingAwaitingPeerConfirm>()
                && dialler->current<PairingAwaitingPeerConfirm>()) {
                await(pairing->service->confirm());
                await(dialler->service->confirm());
                EXPECT_TRUE(waitUntil(
                    [&] { return pairing->current<PairingPaired>() && dialler->current<PairingPaired>(); },
                    60s))
                    << pairing->reasons().join('|').toStdString()
                    << dialler->reasons().join('|').toStdString();
            }
        } else {
            EXPECT_TRUE(syncBoth())
                << (a.errors + b.errors + a.unreached + b.unreached).join('|').toStdString();
            EXPECT_TRUE(a.unreached.isEmpty() && b.unreached.isEmpty())
                << (a.unreached + b.unreached).join('|').toStdString();
        }
        stranger.stop();
        // A shown code goes once the pairing is done; a meeting id stays.
        if (GetParam() == Target::MeetingId)
            EXPECT_TRUE(stillHeld(target)) << target.toStdString();
    }
}

// The network drops the websocket under a live registration (the server sees it close and lets
// the id go): the device registers again at once under the same id, before anyone else can take
// it, and says nothing of it; the shown code stays shown.
TEST_P(StrangerFramesTest, ARegistrationLostToTheNetworkComesBackAtOnce)
{
    CuttingProxy proxy(server.port());
    ASSERT_TRUE(proxy.isListening());
    const QString target = startDevice(proxy.serverPort());
    ASSERT_FALSE(target.isEmpty());
    const int before = proxy.connectionsMade();
    proxy.cutAll();
    ASSERT_TRUE(waitUntil([&] { return proxy.connectionsMade() > before; }, 5s));
    pumpEvents(500ms);
    EXPECT_TRUE(stillHeld(target)) << target.toStdString();
    expectNothingBuilt();
}

INSTANTIATE_TEST_SUITE_P(Targets, StrangerFramesTest,
    ::testing::Values(Target::ShownCode, Target::MeetingId, Target::OldForm), targetName);
