#include "transport_fixture.h"

#include "challenge_steps.h"

#include "support/relay_process.h"
#include "support/scripted_signaling_server.h"

#include <QCryptographicHash>

namespace {

QByteArray payload(qsizetype size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QString parseFailure(const QString& device, const QString& detail)
{
    return device + QStringLiteral(": ") + PeerTransport::parseFailedPrefix() + detail;
}

// Only "MW-" and a device id names a device; any other peer id, the bare device id included,
// names none.
TEST(PeerTransportIdsTest, DeviceIdFromPeer)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        { "MW-dev-a", "dev-a" },
        { "MW-PAIR-123456", "PAIR-123456" },
        { "MW-", std::nullopt },
        { "dev-a", std::nullopt },
        { "mw-dev-a", std::nullopt },
        { " MW-dev-a", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [peerId, deviceId] : cases)
        EXPECT_EQ(PeerTransport::deviceIdFromPeer(peerId), deviceId) << peerId.toStdString();
}

TEST_F(TransportTest, OnlyTheLowerIdDialsAndBothProveTheSecret)
{
    make(a);
    make(b);
    // B registers and challenges A from a registration of this sync's own; A dials B.
    ASSERT_TRUE(await(b.transport->dialIfInitiator(a.deviceId)));
    const QString bForThisSync = b.transport->oneUsePeerId(a.deviceId);
    ASSERT_TRUE(bForThisSync.startsWith(QStringLiteral("MW-MEET-"))) << bForThisSync.toStdString();
    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
    ASSERT_TRUE(
        waitUntil([&] { return !a.opened.isEmpty() && !b.opened.isEmpty(); }, std::chrono::seconds(60)))
        << a.errors.join('|').toStdString() << b.errors.join('|').toStdString();
    EXPECT_EQ(a.opened, QStringList { "dev-b" });
    EXPECT_EQ(b.opened, QStringList { "dev-a" });
    ASSERT_TRUE(a.transport->dialledConnection("dev-b"));
    // A dials the first of B's registrations that proved the secret to it: B's lasting one, or
    // the one B challenged from, whichever proof came first; never anyone else.
    const QString dialled = a.transport->dialledConnection("dev-b")->peer();
    EXPECT_TRUE(dialled == QStringLiteral("MW-dev-b") || dialled == bForThisSync) << dialled.toStdString();
    EXPECT_FALSE(b.transport->dialledConnection("dev-a"));

    // Binding the same connection again changes nothing, and it reports its opening once.
    a.transport->bindConnection("dev-b", a.channel);
    await(a.channel->send(PolicyOfferMessage { "merge", "dev-a 的电脑" }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return !b.received.isEmpty(); }));
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(a.opened.size(), 1);
    ASSERT_EQ(b.received.size(), 1);
    EXPECT_EQ(b.received[0].as<PolicyOfferMessage>()->fromDevice, "dev-a 的电脑");
    EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty()) << a.errors.join('|').toStdString();
}

TEST_F(TransportTest, SnapshotsOfBothKindsArriveWhole)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    const QByteArray exchange = payload(300'000, 1);
    const QByteArray overwrite = payload(70'000, 2);
    await(a.transport->sendSnapshotExchange(a.channel, exchange));
    await(b.transport->sendOverwriteSnapshot(b.channel, overwrite));
    await(a.transport->sendSnapshotExchange(a.channel, QByteArray()));
    ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 2 && a.snapshots.size() == 1; }));
    EXPECT_TRUE(b.snapshots[0] == exchange);
    EXPECT_TRUE(b.snapshots[1].isEmpty());
    EXPECT_TRUE(a.snapshots[0] == overwrite);
    // 300000 bytes are 400000 base64 characters: 13 chunks, all from this device's name.
    EXPECT_EQ(b.receivedOf("snapshot_exchange"), 14);
    EXPECT_EQ(b.received[0].as<SnapshotExchangeMessage>()->fromDevice, "dev-a 的电脑");
    EXPECT_TRUE(b.errors.isEmpty()) << b.errors.join('|').toStdString();
}

// Until the other end proved the pair secret, its messages are held to a stranger's budget; once
// it did, on the dialling side and on the answering side alike, a snapshot comes at the channel's
// full pace: four times a stranger's second's worth, sent at once, arrives whole.
TEST_F(TransportTest, AfterTheProofTheOtherSidesMessagesComeAtFullPace)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    for (TransportDevice* device : { &a, &b }) {
        ASSERT_TRUE(device->channel);
        EXPECT_EQ(device->channel->inboundLimits().maxBytesPerSecond,
            peer_rtc::DataConnection::kProvenInbound.maxBytesPerSecond);
        EXPECT_EQ(device->channel->inboundLimits().maxPendingBytes,
            peer_rtc::DataConnection::kProvenInbound.maxPendingBytes);
    }
    const qsizetype bytes = 3 * peer_rtc::DataConnection::kUnprovenInbound.maxBytesPerSecond;
    const QByteArray toB = payload(bytes, 3);
    const QByteArray toA = payload(bytes, 4);
    await(a.transport->sendSnapshotExchange(a.channel, toB));
    await(b.transport->sendOverwriteSnapshot(b.channel, toA));
    ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1 && a.snapshots.size() == 1; }))
        << a.errors.join('|').toStdString() << b.errors.join('|').toStdString();
    EXPECT_TRUE(b.snapshots[0] == toB);
    EXPECT_TRUE(a.snapshots[0] == toA);
}

// The two hold different secrets, or B none: neither challenge proves anything, so each side ends
// its sync at once without sending anything more, and no offer goes either way. What a side is
// told rests on what it knows itself: B, keeping no secret, that the pairing check failed; a
// side whose challenge was answered without a proof, that nothing proved itself (anyone holding
// the other's id could have answered so).
TEST_F(TransportTest, AWrongOrMissingSecretIsRefusedWithoutAWord)
{
    const QString noProof = PeerTransport::noProofText();
    for (const QByteArray& secretOfB : { QByteArray(32, '\x43'), QByteArray() }) {
        SCOPED_TRACE(secretOfB.size());
        b.secrets["dev-a"] = secretOfB;
        make(a);
        make(b);
        QStringList failed;
        for (TransportDevice* device : { &a, &b })
            QObject::connect(device->transport.get(), &PeerTransport::authenticationFailed,
                [&failed, device](const QString& id) { failed << device->deviceId + "<-" + id; });
        ASSERT_TRUE(await(a.transport->ensurePeer()));
        await(b.transport->dialIfInitiator("dev-a"));
        ASSERT_TRUE(await(a.transport->dialIfInitiator("dev-b")));
        const QStringList onA { "dev-b: " + noProof };
        const QStringList onB = secretOfB.isEmpty() ? QStringList {} : QStringList { "dev-a: " + noProof };
        ASSERT_TRUE(
            waitUntil([&] { return a.unreached == onA && b.unreached == onB; }, std::chrono::seconds(15)))
            << (a.unreached + b.unreached).join('|').toStdString();
        EXPECT_EQ(failed, secretOfB.isEmpty() ? QStringList { "dev-b<-dev-a" } : QStringList {});
        pumpEvents(std::chrono::milliseconds(200));
        EXPECT_FALSE(a.transport->dialledConnection("dev-b"));
        EXPECT_TRUE(a.opened.isEmpty());
        EXPECT_TRUE(b.opened.isEmpty());
        EXPECT_TRUE(a.received.isEmpty() && b.received.isEmpty());
        EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty()) << b.errors.join('|').toStdString();
        EXPECT_EQ(a.transport->bindingCount() + b.transport->bindingCount(), 0);
        startAfresh();
    }
}

// B no longer pairs A, or no longer allows device sync: A's challenge is answered as one of no
// pairing B holds, or not at all; either way A hears that B did not prove itself (at once when it
// answered), never that the pairing check failed, which anyone on B's id could otherwise make it
// say; no offer is ever made.
TEST_F(TransportTest, AnUnpairedDeviceOrWithdrawnConsentIsRefused)
{
    for (const bool unpaired : { true, false }) {
        SCOPED_TRACE(unpaired);
        PeerTransport::Options o = options();
        o.challengeTimeout = std::chrono::seconds(2);
        make(a, o);
        make(b);
        ASSERT_TRUE(await(b.transport->ensurePeer()));
        if (unpaired)
            b.paired.clear();
        else
            b.allowed = false;
        QStringList failed;
        QObject::connect(a.transport.get(), &PeerTransport::authenticationFailed,
            [&failed](const QString& id) { failed << id; });
        ASSERT_TRUE(await(a.transport->dialIfInitiator("dev-b")));
        ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty(); }, std::chrono::seconds(15)));
        EXPECT_EQ(a.unreached, QStringList { "dev-b: " + PeerTransport::noProofText() });
        EXPECT_TRUE(failed.isEmpty());
        pumpEvents(std::chrono::milliseconds(200));
        EXPECT_FALSE(a.transport->dialledConnection("dev-b"));
        EXPECT_TRUE(b.refused.isEmpty());
        EXPECT_TRUE(a.opened.isEmpty());
        EXPECT_TRUE(b.opened.isEmpty());
        EXPECT_TRUE(b.errors.isEmpty() && b.closed.isEmpty());
        startAfresh();
    }
}

TEST_F(TransportTest, WithoutConsentNothingRegisters)
{
    a.allowed = false;
    make(a);
    EXPECT_FALSE(await(a.transport->ensurePeer()));
    EXPECT_FALSE(await(a.transport->dialIfInitiator("dev-b")));
    EXPECT_FALSE(a.transport->hasPeer());
}

TEST_F(TransportTest, ASecondRegistrationWhileOneIsUnderWayIsRefused)
{
    make(a);
    bool first = false;
    bool firstDone = false;
    auto registering = [](PeerTransport* t, bool* ok, bool* done) -> QCoro::Task<void> {
        auto ensuring = t->ensurePeer();
        *ok = co_await std::move(ensuring);
        *done = true;
    }(a.transport.get(), &first, &firstDone);
    EXPECT_FALSE(a.transport->hasPeer());
    EXPECT_FALSE(await(a.transport->ensurePeer()));
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_TRUE(first);
    EXPECT_TRUE(await(a.transport->ensurePeer()));
}

TEST_F(TransportTest, TheHigherIdWaitsAndEqualIdsDoNotDial)
{
    c.deviceId = "dev-c";
    c.secrets["dev-b"] = QByteArray(32, '\x42');
    make(c);
    EXPECT_TRUE(await(c.transport->dialIfInitiator("dev-b")));
    EXPECT_FALSE(c.transport->dialledConnection("dev-b"));
    EXPECT_FALSE(await(c.transport->dialIfInitiator("dev-c")));
    EXPECT_FALSE(c.transport->dialledConnection("dev-c"));
    EXPECT_TRUE(c.transport->hasPeer());
}

// Someone who registered a paired device's peer id. Without the pair secret it gets nothing for
// its offer; with it (a relay passing the real device's challenge on) it still has to prove
// itself again on the channel.
class ImpostorTest : public TransportTest {
protected:
    void openImpostor()
    {
        const peer_rtc::SignalingSettings settings = localSignaling(server.port());
        impostor = std::make_unique<peer_rtc::Peer>("MW-dev-a",
            peer_rtc::PeerOptions(settings.iceConfig(), settings),
            std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings()));
        bool open = false;
        QObject::connect(impostor.get(), &peer_rtc::Peer::open, [&open] { open = true; });
        ASSERT_TRUE(waitUntil([&] { return open; }, std::chrono::seconds(10)));
    }

    // Through the server's challenge with the pair secret, as the device itself would.
    void passTheChallenge()
    {
        ASSERT_TRUE(challenge_steps::prove(
            *impostor, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42')));
    }

    void TearDown() override
    {
        log.reset();
        link.reset();
        impostor.reset();
        TransportTest::TearDown();
    }

    std::unique_ptr<peer_rtc::Peer> impostor;
    std::shared_ptr<peer_rtc::DataConnection> link;
    std::unique_ptr<ConnectionLog> log;
};

TEST_F(ImpostorTest, WithoutTheSecretItsOfferIsAnsweredWithNothing)
{
    make(b);
    ASSERT_TRUE(await(b.transport->ensurePeer()));
    openImpostor();
    QByteArray nonce;
    impostor->sendNote("MW-dev-b",
        challenge_steps::challengeFrom(
            { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x17'), &nonce));
    link = impostor->connect("MW-dev-b");
    log = std::make_unique<ConnectionLog>(link);
    ASSERT_TRUE(waitUntil([&] { return !b.refused.isEmpty(); }, std::chrono::seconds(15)));
    pumpEvents(std::chrono::milliseconds(500));
    EXPECT_EQ(b.refused, QStringList { "dev-a" });
    EXPECT_TRUE(log->data.isEmpty());
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(b.transport->bindingCount(), 0);
    EXPECT_TRUE(b.opened.isEmpty() && b.errors.isEmpty() && b.closed.isEmpty());
}

TEST_F(ImpostorTest, ASilentPeerIsDisposedAfterTheWait)
{
    ManualTimeouts timeouts;
    PeerTransport::Options o = options();
    o.scheduler = timeouts.scheduler();
    make(b, o);
    ASSERT_TRUE(await(b.transport->ensurePeer()));
    openImpostor();
    passTheChallenge();
    link = impostor->connect("MW-dev-b");
    log = std::make_unique<ConnectionLog>(link);
    ASSERT_TRUE(waitUntil([&] { return !log->data.isEmpty(); }, std::chrono::seconds(15)));
    // Before the proof, the other side hears nothing but its nonce.
    ASSERT_EQ(log->data.size(), 1);
    EXPECT_EQ(log->data[0]["type"], "auth_nonce");
    EXPECT_FALSE(log->events.contains("close"));
    timeouts.advance(std::chrono::seconds(10));
    ASSERT_TRUE(waitUntil([&] { return log->events.contains("close"); }, std::chrono::seconds(15)));
    EXPECT_EQ(b.refused, QStringList { "dev-a" });
    EXPECT_EQ(log->data.size(), 1);
    EXPECT_TRUE(b.opened.isEmpty());
    EXPECT_TRUE(b.errors.isEmpty() && b.closed.isEmpty());
}

// Whatever it says first, an offer or the answer an overwrite's receiver gives, nothing of it
// reaches the engine.
TEST_F(ImpostorTest, APeerThatSpeaksBeforeProvingIsDisposed)
{
    struct Case {
        const char* name;
        Json first;
    };
    const Case cases[] = {
        { "an offer", PolicyOfferMessage { "remoteWins", "dev-a" }.toJson() },
        { "an overwrite's success", ByeMessage {}.toJson() },
        { "an overwrite's error", ByeMessage { QStringLiteral("磁盘已满") }.toJson() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        make(b);
        ASSERT_TRUE(await(b.transport->ensurePeer()));
        openImpostor();
        passTheChallenge();
        link = impostor->connect("MW-dev-b");
        log = std::make_unique<ConnectionLog>(link);
        QObject::connect(link.get(), &peer_rtc::DataConnection::open, [this, first = c.first] {
            auto sending = link->send(first);
            Q_UNUSED(sending);
        });
        ASSERT_TRUE(waitUntil([&] { return !b.refused.isEmpty(); }, std::chrono::seconds(15)));
        EXPECT_TRUE(b.opened.isEmpty());
        EXPECT_TRUE(b.received.isEmpty());
        EXPECT_TRUE(b.errors.isEmpty() && b.closed.isEmpty());
    }
}

TEST_F(TransportTest, BadInputIsReportedAndTheChannelStaysOpen)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    const Json inputs[] = {
        Json("[1,2]"),
        Json(R"({"type":"nope"})"),
        Json("not json"),
        Json { { "type", "policy" }, { "policy", 1 } },
        Json::array({ 1, 2 }),
        Json(5),
        Json { { "type", "snapshot_exchange" }, { "data", "@@@@" }, { "last", true } },
        ByeMessage {}.toJson(),
    };
    for (const Json& input : inputs)
        await(a.channel->send(input));
    ASSERT_TRUE(waitUntil([&] { return b.receivedOf("bye") == 1; }));
    ASSERT_EQ(b.errors.size(), 5) << b.errors.join('\n').toStdString();
    for (const QString& error : b.errors)
        EXPECT_TRUE(error.startsWith(parseFailure("dev-a", {}))) << error.toStdString();
    EXPECT_EQ(b.errors[1], parseFailure("dev-a", "Unknown sync wire type: nope"));
    EXPECT_TRUE(b.channel->isOpen());
    EXPECT_TRUE(b.snapshots.isEmpty());
}

TEST_F(TransportTest, AnOversizedTransferIsRefusedAndTheNextOneArrives)
{
    make(a);
    PeerTransport::Options o = options();
    o.maxTransferBytes = 64 * 1024;
    make(b, o);
    ASSERT_TRUE(connectAB());
    await(a.transport->sendSnapshotExchange(a.channel, payload(200'000)));
    const QByteArray small = payload(10'000, 3);
    await(a.transport->sendSnapshotExchange(a.channel, small));
    ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1; }));
    EXPECT_TRUE(b.snapshots[0] == small);
    EXPECT_EQ(b.errors, QStringList { parseFailure("dev-a", QStringLiteral("传输超过 1 GiB 上限")) });
}

TEST_F(TransportTest, ACloseMidTransferDropsTheDevicesBuffers)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    await(a.channel->send(SnapshotExchangeMessage { "dev-a", "AQID", false }.toJson()));
    await(a.channel->send(OverwriteSnapshotMessage { "dev-a", "AQID", false }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 2; }));
    const QString key = PeerTransport::transferKey("dev-a", *b.channel);
    EXPECT_TRUE(b.transport->exchangeReceiver().hasPartial(key));
    EXPECT_TRUE(b.transport->overwriteReceiver().hasPartial(key));
    EXPECT_TRUE(b.transport->hasPartialTransfer("dev-a"));
    a.transport->dropDialledConnection("dev-b");
    ASSERT_TRUE(waitUntil([&] { return !b.closed.isEmpty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(b.closed, QStringList { "dev-a" });
    EXPECT_FALSE(b.transport->exchangeReceiver().hasPartial(key));
    EXPECT_FALSE(b.transport->overwriteReceiver().hasPartial(key));
    EXPECT_FALSE(b.transport->hasPartialTransfer("dev-a"));
}

TEST_F(TransportTest, AReplacedConnectionThatEndsLateLeavesTheNewOnesTransferAlone)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    const std::shared_ptr<peer_rtc::DataConnection> oldOnA = a.channel;
    const std::shared_ptr<peer_rtc::DataConnection> oldOnB = b.channel;
    bool oldEndedOnB = false;
    QObject::connect(oldOnB.get(), &peer_rtc::BaseConnection::close, [&] { oldEndedOnB = true; });

    // A new sync dials afresh while the old channel is still open; the new one proves itself.
    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
    ASSERT_TRUE(
        waitUntil([&] { return a.opened.size() == 2 && b.opened.size() == 2; }, std::chrono::seconds(15)));
    ASSERT_NE(b.channel, oldOnB);
    await(a.channel->send(SnapshotExchangeMessage { "dev-a", "AQID", false }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 1; }));

    // Only then does B notice that the old channel ended.
    oldOnA->dispose();
    ASSERT_TRUE(waitUntil([&] { return oldEndedOnB; }, std::chrono::seconds(15)));
    await(a.channel->send(SnapshotExchangeMessage { "dev-a", "BAUG", true }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1; }));
    EXPECT_EQ(b.snapshots[0], QByteArray("\x01\x02\x03\x04\x05\x06"));
    EXPECT_TRUE(b.closed.isEmpty()) << b.closed.join('|').toStdString();
    EXPECT_TRUE(b.errors.isEmpty()) << b.errors.join('|').toStdString();
}

// A partial transfer belongs to its connection, and goes only with it. A newer connection of the
// device (a second sync, a changed network) runs its own transfers: the older one, still open,
// finishes its run, and neither run takes a chunk of the other.
TEST_F(TransportTest, EachConnectionJoinsOnlyItsOwnChunks)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    const std::shared_ptr<peer_rtc::DataConnection> oldOnA = a.channel;
    const QString oldKey = PeerTransport::transferKey("dev-a", *b.channel);
    await(oldOnA->send(SnapshotExchangeMessage { "dev-a", "AQID", false }.toJson()));
    await(oldOnA->send(OverwriteSnapshotMessage { "dev-a", "AQID", false }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 2; }));
    ASSERT_TRUE(b.transport->exchangeReceiver().hasPartial(oldKey));

    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
    ASSERT_TRUE(
        waitUntil([&] { return a.opened.size() == 2 && b.opened.size() == 2; }, std::chrono::seconds(15)));
    ASSERT_NE(a.channel, oldOnA);
    // The older connection's run is still there once the newer one proved itself.
    EXPECT_TRUE(b.transport->exchangeReceiver().hasPartial(oldKey));
    EXPECT_TRUE(b.transport->overwriteReceiver().hasPartial(oldKey));
    // The new connection's runs, then the rest of the old ones.
    await(a.channel->send(SnapshotExchangeMessage { "dev-a", "BwgJ", true }.toJson()));
    await(a.channel->send(OverwriteSnapshotMessage { "dev-a", "CgsM", true }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 4; }));
    await(oldOnA->send(SnapshotExchangeMessage { "dev-a", "BAUG", true }.toJson()));
    await(oldOnA->send(OverwriteSnapshotMessage { "dev-a", "BAUG", true }.toJson()));
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 6; }));
    const QByteArray oldRun("\x01\x02\x03\x04\x05\x06");
    EXPECT_EQ(b.snapshots,
        (QList<QByteArray> { QByteArray("\x07\x08\x09"), QByteArray("\x0a\x0b\x0c"), oldRun, oldRun }));
    EXPECT_FALSE(b.transport->hasPartialTransfer("dev-a"));
    EXPECT_TRUE(b.errors.isEmpty()) << b.errors.join('|').toStdString();
}

// Admissions limit offers that never prove themselves. The paired device itself proves every
// connection, and each one gives its admission back: its user may sync as often as they like.
TEST_F(TransportTest, TheDeviceItselfMayConnectAsOftenAsItsUserSyncs)
{
    make(a);
    make(b);
    ASSERT_TRUE(connectAB());
    for (int round = 2; round <= 4; ++round) {
        ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
        ASSERT_TRUE(waitUntil(
            [&] { return a.opened.size() == round && b.opened.size() == round; }, std::chrono::seconds(15)))
            << round << " " << b.refused.join('|').toStdString();
    }
    EXPECT_TRUE(b.refused.isEmpty()) << b.refused.join('|').toStdString();
}

TEST_F(TransportTest, ASignalingRestartLeavesTheTransferWholeAndIsJoinedAgain)
{
    // Stopping the server holds this process for a few seconds, both ends of the channel
    // included: their heartbeat must not take that for a dead peer.
    peer_rtc::RtcSettings rtc = testRtcSettings();
    rtc.silenceLimit = std::chrono::seconds(30);
    for (TransportDevice* device : { &a, &b }) {
        PeerTransport::Options o = options();
        o.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(rtc);
        make(*device, o);
    }
    ASSERT_TRUE(connectAB());
    const int port = server.port();
    const QByteArray big = payload(12'000'000, 4);
    bool sent = false;
    auto sending = [](PeerTransport* t, std::shared_ptr<peer_rtc::DataConnection> c, QByteArray bytes,
                       bool* done) -> QCoro::Task<void> {
        auto s = t->sendSnapshotExchange(std::move(c), std::move(bytes));
        co_await std::move(s);
        *done = true;
    }(a.transport.get(), a.channel, big, &sent);
    ASSERT_TRUE(waitUntil([&] { return b.receivedOf("snapshot_exchange") >= 3; }, std::chrono::seconds(15)));
    // Nothing moves while the server is stopped, so it goes down in the middle of the run.
    ASSERT_TRUE(b.snapshots.isEmpty());
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !a.transport->hasPeer() && !b.transport->hasPeer(); }));
    ASSERT_TRUE(waitUntil([&] { return sent && b.snapshots.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(b.snapshots[0] == big);
    EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty()) << a.errors.join('|').toStdString();

    // With the server still down, the devices that were dialled hear why nothing happens.
    EXPECT_FALSE(await(a.transport->ensurePeer()));
    EXPECT_EQ(a.errors, QStringList { "dev-b: 无法连接配对服务器（127.0.0.1）" });

    // The next sync registers on the restarted server and opens a new channel.
    ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000, .port = port }));
    const qsizetype before = b.opened.size();
    ASSERT_TRUE(await(b.transport->dialIfInitiator("dev-a")));
    ASSERT_TRUE(await(a.transport->dialIfInitiator("dev-b")));
    ASSERT_TRUE(waitUntil(
        [&] { return b.opened.size() > before && a.opened.size() > before; }, std::chrono::seconds(15)));
    EXPECT_TRUE(a.transport->hasPeer() && b.transport->hasPeer());
}

TEST(PeerTransportIdTakenTest, IsRegisteredAgainAfterTheAliveTimeout)
{
    TestCertificates::trust();
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server, [&server](int index) {
        if (index == 0)
            server.sendJson(0, Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } });
    });
    ManualTimeouts timeouts;
    TransportDevice device;
    device.deviceId = "dev-a";
    PeerTransport::Options o;
    o.signaling = localSignaling(server.port());
    o.scheduler = timeouts.scheduler();
    device.transport
        = std::make_unique<PeerTransport>(LocalIdentity { "dev-a", "A" }, device.callbacks(), std::move(o));

    EXPECT_FALSE(await(device.transport->ensurePeer()));
    EXPECT_FALSE(device.transport->hasPeer());
    EXPECT_EQ(server.clientCount(), 1);
    // Not before the server's alive time-out has passed.
    server.setAutoOpen(true);
    timeouts.advance(std::chrono::seconds(59));
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(server.clientCount(), 1);
    timeouts.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return device.transport->hasPeer(); }));
    EXPECT_EQ(server.clientCount(), 2);
    await(device.transport->dispose());
}

// The child side of the relay test below.
TEST(RelayChild, Run)
{
    if (!RelayProcess::runRelayChildIfAsked())
        GTEST_SKIP() << "runs only as the relay of the man-in-the-middle test";
}

// A signalling server that answers each device itself and relays between them: each device
// reaches the relay under the other's ids, the relay passes every note and the dial on from the
// same ids (here through a second server, since one server holds each id once) and passes
// nonces and proofs on unchanged. Both devices hold the
// secret, but each proof covers the certificates of its own DTLS session with the relay, so
// neither checks on the other side and nothing reaches either engine.
TEST_F(TransportTest, ARelayedHandshakeIsRefusedOnBothSides)
{
    PeerServerProcess second;
    ASSERT_TRUE(second.start({ .expireTimeoutMs = 1000 }));
    make(a);
    PeerTransport::Options onSecond = options();
    onSecond.signaling = localSignaling(second.port());
    make(b, onSecond);
    QStringList failedProofs;
    for (TransportDevice* device : { &a, &b }) {
        QObject::connect(device->transport.get(), &PeerTransport::authenticationFailed,
            [&failedProofs, device](const QString& id) { failedProofs << device->deviceId + "<-" + id; });
    }
    ASSERT_TRUE(await(b.transport->dialIfInitiator(a.deviceId)));
    RelayProcess relay({ server.port(), QStringLiteral("MW-dev-b"), second.port(), QStringLiteral("MW-dev-a"),
        QStringLiteral("MW-dev-b"), true });
    ASSERT_TRUE(relay.waitFor(QStringLiteral("@@ready"))) << relay.output().toStdString();
    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));

    ASSERT_TRUE(waitUntil([&] { return failedProofs.size() == 2; }, std::chrono::seconds(40)))
        << failedProofs.join('|').toStdString() << "\n"
        << relay.output().toStdString();
    EXPECT_TRUE(failedProofs.contains(QStringLiteral("dev-a<-dev-b")));
    EXPECT_TRUE(failedProofs.contains(QStringLiteral("dev-b<-dev-a")));
    EXPECT_TRUE(relay.lines().contains(QStringLiteral("relayed auth_nonce")));
    EXPECT_TRUE(relay.lines().contains(QStringLiteral("relayed auth_proof")));
    EXPECT_TRUE(a.opened.isEmpty());
    EXPECT_TRUE(b.opened.isEmpty());
    EXPECT_EQ(a.refused, QStringList { "dev-b" });
    EXPECT_EQ(b.refused, QStringList { "dev-a" });
    await(b.transport->dispose());
    b.transport.reset();
}

} // namespace
