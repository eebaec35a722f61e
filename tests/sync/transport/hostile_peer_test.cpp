// A device's peer id is public: anyone may send it offers through the signalling server and,
// once a channel opens, messages. What they send must neither crash the device nor pile up. An
// offer is answered only after its sender proved the pair secret for it through the server
// (challenge_steps does that by hand, for a sender that holds the secret and misbehaves after).

#include "transport_fixture.h"

#include "challenge_steps.h"

#include "base/clock.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "support/raw_signaling_client.h"
#include "support/scripted_signaling_server.h"
#include "sync/transport/dial_request.h"

namespace {

using namespace std::chrono_literals;

// The description of a real offer, for offers the test makes up.
QString realOfferSdp()
{
    QString error;
    std::unique_ptr<peer_rtc::RtcPeerConnection> pc
        = peer_rtc::RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
    if (!pc)
        return error;
    pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
    return await(pc->createOffer()).sdp;
}

// An offer as its sender writes it: a data offer unless `type` says otherwise.
Json offerTo(const QString& dst, const QString& sdp, const QString& connectionId, const Json& type = "data",
    const Json& metadata = nullptr)
{
    return Json { { "type", "OFFER" },
        { "payload",
            { { "sdp", { { "sdp", sdp }, { "type", "offer" } } }, { "type", type },
                { "connectionId", connectionId }, { "metadata", metadata }, { "browser", "mw" },
                { "label", connectionId }, { "reliable", false }, { "serialization", "json" } } },
        { "dst", dst } };
}

// The real connections, counted: how many were ever made and how many still run.
class CountingFactory : public peer_rtc::ConnectionFactory {
public:
    std::shared_ptr<peer_rtc::DataConnection> createDataConnection(peer_rtc::Peer& provider,
        QString remotePeerId, std::optional<peer_rtc::PeerConnectOption> options) override
    {
        auto connection = real.createDataConnection(provider, std::move(remotePeerId), std::move(options));
        made.push_back(connection);
        return connection;
    }
    std::shared_ptr<peer_rtc::MediaConnection> createMediaConnection(
        peer_rtc::Peer& provider, QString remotePeerId, peer_rtc::PeerConnectOption options) override
    {
        ++mediaMade;
        return real.createMediaConnection(provider, std::move(remotePeerId), std::move(options));
    }

    int live() const
    {
        int count = 0;
        for (const auto& weak : made)
            if (const auto connection = weak.lock(); connection && !connection->isDisposed())
                ++count;
        return count;
    }

    peer_rtc::RtcConnectionFactory real { testRtcSettings() };
    std::vector<std::weak_ptr<peer_rtc::DataConnection>> made;
    int mediaMade = 0;
};

// "dev-b" on a signalling server the test speaks for, paired with "dev-a"; its waits move only
// when the test moves them.
class HostileOfferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        server.setAutoOpen(true);
        b.deviceId = QStringLiteral("dev-b");
        b.paired = { QStringLiteral("dev-a") };
        b.secrets[QStringLiteral("dev-a")] = QByteArray(32, '\x42');
        PeerTransport::Options o;
        o.signaling = localSignaling(server.port());
        o.connectionFactory = factory;
        o.scheduler = timeouts.scheduler();
        b.transport = std::make_unique<PeerTransport>(
            LocalIdentity { b.deviceId, QStringLiteral("B") }, b.callbacks(), std::move(o));
        QObject::connect(
            b.transport.get(), &PeerTransport::refused, [this](const QString& id) { b.refused << id; });
        ASSERT_TRUE(await(b.transport->ensurePeer()));
        sdp = realOfferSdp();
        ASSERT_TRUE(sdp.startsWith(QStringLiteral("v=0"))) << sdp.toStdString();
    }

    void TearDown() override
    {
        await(b.transport->dispose());
        b.transport.reset();
        pumpEvents(50ms);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(20s));
    }

    // A well-formed offer, as the server relays it; no candidate ever follows.
    void offer(const QString& src, const QString& connectionId, const Json& metadata = nullptr)
    {
        server.sendJson(0,
            Json { { "type", "OFFER" },
                { "payload",
                    { { "sdp", { { "sdp", sdp }, { "type", "offer" } } }, { "type", "data" },
                        { "connectionId", connectionId }, { "metadata", metadata }, { "browser", "mw" },
                        { "label", connectionId }, { "reliable", false }, { "serialization", "json" } } },
                { "src", src } });
    }

    // The server, on behalf of "MW-dev-a", proves the pair secret to B for the next offer.
    bool proveAsA()
    {
        return challenge_steps::prove(
            server, 0, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42'));
    }

    ScriptedSignalingServer server;
    ManualTimeouts timeouts;
    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    TransportDevice b;
    QString sdp;
};

// Offers, each proven, that never lead to an open channel: no more than two of one device run at
// once, and each is ended 20 seconds after it was bound, opened or not.
TEST_F(HostileOfferTest, ConnectionsThatNeverOpenAreFewAndEnded)
{
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(proveAsA()) << i;
        offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_mute%1").arg(i));
    }
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 3; }))
        << factory->made.size() << " made, " << factory->live() << " running";
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(factory->live(), 2);

    timeouts.advance(19s);
    pumpEvents(100ms);
    EXPECT_EQ(factory->live(), 2);
    timeouts.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return factory->live() == 0; }));
    EXPECT_EQ(b.refused.size(), 5);

    // Room again for the device's next attempt.
    ASSERT_TRUE(proveAsA());
    offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_next"));
    ASSERT_TRUE(waitUntil([&] { return factory->made.size() == 3u; }));
    EXPECT_EQ(factory->live(), 1);
    EXPECT_TRUE(b.opened.isEmpty() && b.errors.isEmpty() && b.closed.isEmpty());
}

// Strangers' offers, however many and with metadata as large as a frame is read, build nothing
// (a longer frame is passed over unread by the socket). Each comes from an id of its own: one
// sender's frames past its budget never reach the transport.
TEST_F(HostileOfferTest, AStrangersOffersBuildNothing)
{
    const Json metadata { { "blob", std::string(40 * 1024, 'm') } };
    for (int i = 0; i < 20; ++i)
        offer(QStringLiteral("MW-stranger%1").arg(i), QStringLiteral("dc_str%1").arg(i), metadata);
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 20; })) << b.refused.size();
    pumpEvents(100ms);
    EXPECT_TRUE(factory->made.empty()) << factory->made.size();
    // A paired device's peer id without the proof: whoever holds it is nobody yet.
    offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_unproven"));
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 21; }));
    EXPECT_TRUE(factory->made.empty());
    EXPECT_EQ(b.refused.last(), QStringLiteral("dev-a"));
    // Consent withdrawn: not even a paired device's proven offer builds anything.
    ASSERT_TRUE(proveAsA());
    b.allowed = false;
    offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_noconsent"));
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 22; }));
    EXPECT_TRUE(factory->made.empty());
    EXPECT_EQ(b.refused.last(), QStringLiteral("dev-a"));
}

// Anyone may send a request to be dialled. Only the device this one dials, holding the pair
// secret, is heard, with a request that is fresh and new, and read a few times per window;
// nothing is built and nothing is sent back for any of them.
TEST_F(HostileOfferTest, OnlyAPairedDevicesOwnFreshDialRequestIsHeard)
{
    // B dials C (its id sorts first); A dials B.
    const QByteArray secretC(32, '\x17');
    b.paired << QStringLiteral("dev-c");
    b.secrets[QStringLiteral("dev-c")] = secretC;
    const qint64 now = Clock::instance().nowMs();
    const auto payload = [&](const QByteArray& secret, const QString& from, const QString& to, qint64 at) {
        Json p = DialRequest::make(secret, from, to, at).toPayload();
        p["type"] = "dial";
        return p;
    };
    const auto request = [&](const QString& src, const Json& p) {
        server.sendJson(0, Json { { "type", "OFFER" }, { "payload", p }, { "src", src } });
    };
    const Json good = payload(secretC, "dev-c", "dev-b", now);
    auto withField = [&](const char* key, const Json& value) {
        Json p = payload(secretC, "dev-c", "dev-b", now);
        p[key] = value;
        return p;
    };
    struct Case {
        const char* name;
        QString src;
        Json payload;
    };
    const Case refused[] = {
        { "another secret", "MW-dev-c", payload(QByteArray(32, '\x18'), "dev-c", "dev-b", now) },
        { "ids the other way round", "MW-dev-c", payload(secretC, "dev-b", "dev-c", now) },
        { "another receiver", "MW-dev-c", payload(secretC, "dev-c", "dev-x", now) },
        { "sent 11 minutes ago", "MW-dev-c", payload(secretC, "dev-c", "dev-b", now - 11 * 60'000) },
        { "sent 11 minutes ahead", "MW-dev-c", payload(secretC, "dev-c", "dev-b", now + 11 * 60'000) },
        { "a device that dials this one", "MW-dev-a",
            payload(QByteArray(32, '\x42'), "dev-a", "dev-b", now) },
        { "not a paired device", "MW-dev-z", payload(secretC, "dev-z", "dev-b", now) },
        { "a bare device id", "dev-c", good },
        { "nonce of 100 KiB", "MW-dev-c", withField("nonce", std::string(100 * 1024, 'A')) },
        { "proof one byte short", "MW-dev-c",
            withField("proof", QByteArray(31, 'p').toBase64().toStdString()) },
        { "proof not base64", "MW-dev-c", withField("proof", std::string(44, '*')) },
        { "time as text", "MW-dev-c", withField("at", std::to_string(now)) },
        { "time as a fraction", "MW-dev-c", withField("at", double(now) + 0.5) },
        { "no proof", "MW-dev-c",
            [&] {
                Json p = good;
                p.erase("proof");
                return p;
            }() },
        { "nonce a number", "MW-dev-c", withField("nonce", 7) },
    };
    // A fresh request of a second device this one dials, counted in a window of its own: once it
    // is heard, every frame the server sent before it was read (frames are read in their order,
    // a request as it comes), however slowly this run goes. The requests heard apart from it.
    const QByteArray secretD(32, '\x19');
    b.paired << QStringLiteral("dev-d");
    b.secrets[QStringLiteral("dev-d")] = secretD;
    const auto readSoFar = [&] {
        const qsizetype before = b.dialRequests.count(QStringLiteral("dev-d"));
        request(QStringLiteral("MW-dev-d"), payload(secretD, "dev-d", "dev-b", now));
        return waitUntil([&] { return b.dialRequests.count(QStringLiteral("dev-d")) > before; });
    };
    const auto heard = [&] {
        QStringList others = b.dialRequests;
        others.removeAll(QStringLiteral("dev-d"));
        return others;
    };

    // Each in a window of its own, so that its own rule turns it away, not the count.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        request(c.src, c.payload);
        ASSERT_TRUE(readSoFar());
        timeouts.advance(20s);
    }
    EXPECT_TRUE(heard().isEmpty()) << heard().join('|').toStdString();

    // The one good request, then the same again: the replay is not heard.
    request(QStringLiteral("MW-dev-c"), good);
    request(QStringLiteral("MW-dev-c"), good);
    ASSERT_TRUE(readSoFar());
    EXPECT_EQ(heard(), QStringList { "dev-c" });

    // The device's requests are read eight times per window, then not until it has passed.
    for (int i = 0; i < 7; ++i)
        request(QStringLiteral("MW-dev-c"), payload(secretC, "dev-c", "dev-b", now));
    ASSERT_TRUE(readSoFar());
    EXPECT_EQ(heard().size(), 7);
    timeouts.advance(20s);
    request(QStringLiteral("MW-dev-c"), payload(secretC, "dev-c", "dev-b", now));
    ASSERT_TRUE(readSoFar());
    EXPECT_EQ(heard().size(), 8);

    // Without consent nobody is heard.
    timeouts.advance(20s);
    b.allowed = false;
    request(QStringLiteral("MW-dev-c"), payload(secretC, "dev-c", "dev-b", now));
    pumpEvents(200ms);
    EXPECT_EQ(heard().size(), 8);

    // Nothing was built and nothing went back to the server but heartbeats and registration.
    EXPECT_TRUE(factory->made.empty());
    for (const Json& frame : server.jsonFrames(0))
        EXPECT_EQ(frame.value("type", std::string()), "HEARTBEAT") << frame.dump();
}

// A data connection whose raw text the test writes itself.
class RawDataConnection : public peer_rtc::RtcDataConnection {
public:
    using RtcDataConnection::RtcDataConnection;
    QCoro::Task<void> writeRaw(QByteArray utf8) { return writeText(std::move(utf8)); }
};

class RawFactory : public peer_rtc::RtcConnectionFactory {
public:
    RawFactory()
        : RtcConnectionFactory(testRtcSettings())
    {
    }
    std::shared_ptr<peer_rtc::DataConnection> createDataConnection(peer_rtc::Peer& provider,
        QString remotePeerId, std::optional<peer_rtc::PeerConnectOption> options) override
    {
        return peer_rtc::makeConnection<RawDataConnection>(
            std::move(remotePeerId), &provider, std::move(options), testRtcSettings());
    }
};

// Someone on a paired device's id who got through the server's challenge (the device itself, or
// whoever relays it) and opens a channel and, before the channel's proof, sends JSON nested far
// deeper than a stack holds, whole and as the fragments our channel joins: it is dropped,
// and the channel ends at the proof's time limit as any silent one does.
TEST_F(TransportTest, DeeplyNestedJsonBeforeTheProofIsDropped)
{
    ManualTimeouts timeouts;
    PeerTransport::Options o = options();
    o.scheduler = timeouts.scheduler();
    make(b, o);
    ASSERT_TRUE(await(b.transport->ensurePeer()));
    const peer_rtc::SignalingSettings settings = localSignaling(server.port());
    auto impostor = std::make_unique<peer_rtc::Peer>(
        "MW-dev-a", peer_rtc::PeerOptions(settings.iceConfig(), settings), std::make_shared<RawFactory>());
    bool registered = false;
    QObject::connect(impostor.get(), &peer_rtc::Peer::open, [&registered] { registered = true; });
    ASSERT_TRUE(waitUntil([&] { return registered; }, 10s));
    ASSERT_TRUE(challenge_steps::prove(
        *impostor, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42')));
    auto link = std::static_pointer_cast<RawDataConnection>(impostor->connect("MW-dev-b"));
    ConnectionLog log(link);
    ASSERT_TRUE(waitUntil([&] { return !log.data.isEmpty(); }, 15s));

    const QByteArray small = QByteArray(30'000, '[') + QByteArray(30'000, ']');
    const QByteArray large = QByteArray(120'000, '[') + QByteArray(120'000, ']');
    const QByteArray wrapped = R"({"type":"auth_proof","proof":)" + large + "}";
    for (const QByteArray& text : { large, wrapped, small })
        await(link->writeRaw(text));
    pumpEvents(500ms);
    EXPECT_FALSE(log.events.contains("close"));
    EXPECT_TRUE(b.refused.isEmpty());

    timeouts.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return log.events.contains("close"); }, 15s));
    EXPECT_EQ(b.refused, QStringList { "dev-a" });
    EXPECT_TRUE(b.opened.isEmpty() && b.received.isEmpty() && b.errors.isEmpty());
    link.reset();
    impostor.reset();
}

// Devices on the npm signalling server, where anyone may register any id (a paired device's
// peer id while it is offline, or its bare device id) and send offers of any type, LEAVE and
// EXPIRE frames, which the server relays with that id as their source. The devices' waits move
// only when the test moves them.
class StrangerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 }));
        sdp = realOfferSdp();
        ASSERT_TRUE(sdp.startsWith(QStringLiteral("v=0"))) << sdp.toStdString();
    }

    void TearDown() override
    {
        for (TransportDevice* device : { &a, &b }) {
            if (device->transport)
                await(device->transport->dispose());
            device->transport.reset();
        }
        strangers.clear();
        pumpEvents(50ms);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(20s));
    }

    // `device` under `id`, paired with `other`, registered.
    void make(TransportDevice& device, const QString& id, const QString& other)
    {
        device.deviceId = id;
        device.paired = { other };
        device.secrets[other] = QByteArray(32, '\x42');
        PeerTransport::Options o;
        o.signaling = localSignaling(server.port());
        o.connectionFactory = factory;
        o.scheduler = timeouts.scheduler();
        device.transport
            = std::make_unique<PeerTransport>(LocalIdentity { id, id }, device.callbacks(), std::move(o));
        QObject::connect(device.transport.get(), &PeerTransport::refused,
            [&device](const QString& refused) { device.refused << refused; });
        ASSERT_TRUE(await(device.transport->ensurePeer()));
    }

    RawSignalingClient& stranger(const QString& id)
    {
        strangers.push_back(std::make_unique<RawSignalingClient>(server.port(), id));
        EXPECT_TRUE(strangers.back()->waitOpen()) << id.toStdString();
        return *strangers.back();
    }

    PeerServerProcess server;
    ManualTimeouts timeouts;
    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    TransportDevice a;
    TransportDevice b;
    std::vector<std::unique_ptr<RawSignalingClient>> strangers;
    QString sdp;
};

// The app takes no calls: media offers under a paired device's id, however many and as large
// as a frame is read, build nothing and keep nothing.
TEST_F(StrangerTest, MediaOffersBuildNothing)
{
    make(b, QStringLiteral("dev-b"), QStringLiteral("dev-a"));
    RawSignalingClient& caller = stranger(QStringLiteral("MW-dev-a"));
    const Json metadata { { "blob", std::string(48 * 1024, 'm') } };
    for (int i = 0; i < 12; ++i)
        caller.send(
            offerTo(QStringLiteral("MW-dev-b"), sdp, QStringLiteral("mc_call%1").arg(i), "media", metadata));
    // A proven data offer after them: once it is built, they have all been handled.
    ASSERT_TRUE(challenge_steps::prove(
        caller, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42')));
    caller.send(offerTo(QStringLiteral("MW-dev-b"), sdp, QStringLiteral("dc_after")));
    ASSERT_TRUE(waitUntil([&] { return factory->made.size() == 1u; }));
    EXPECT_EQ(factory->mediaMade, 0);
    EXPECT_TRUE(b.refused.isEmpty()) << b.refused.join('|').toStdString();
    EXPECT_EQ(b.transport->bindingCount(), 1);
}

// Proven OFFER then LEAVE, over and over: admissions are counted as they are made, two per
// device in any 20 seconds, however soon their connections end; an ended connection leaves
// nothing in the transport.
TEST_F(StrangerTest, OffersEndedAtOnceStillUseTheirAdmission)
{
    make(b, QStringLiteral("dev-b"), QStringLiteral("dev-a"));
    RawSignalingClient& churn = stranger(QStringLiteral("MW-dev-a"));
    const auto offerAndLeave = [&](const QString& connectionId) {
        ASSERT_TRUE(challenge_steps::prove(
            churn, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42')));
        churn.send(offerTo(QStringLiteral("MW-dev-b"), sdp, connectionId));
        churn.send(Json { { "type", "LEAVE" }, { "dst", "MW-dev-b" } });
    };
    for (int i = 0; i < 5; ++i) {
        offerAndLeave(QStringLiteral("dc_churn%1").arg(i));
        ASSERT_TRUE(waitUntil([&] { return qsizetype(factory->made.size()) + b.refused.size() == i + 1; }))
            << i;
    }
    ASSERT_TRUE(waitUntil([&] { return factory->live() == 0; }));
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(b.refused, QStringList(3, QStringLiteral("dev-a")));
    EXPECT_EQ(b.transport->bindingCount(), 0);

    // Each admission counts for 20 seconds from when it was made.
    timeouts.advance(19s);
    offerAndLeave(QStringLiteral("dc_early"));
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 4; }));
    timeouts.advance(1s);
    offerAndLeave(QStringLiteral("dc_later"));
    ASSERT_TRUE(waitUntil([&] { return factory->made.size() == 3u && factory->live() == 0; }));
    EXPECT_EQ(b.refused.size(), 4);
    EXPECT_EQ(b.transport->bindingCount(), 0);
    EXPECT_TRUE(b.opened.isEmpty() && b.errors.isEmpty() && b.closed.isEmpty());
}

// A device speaks from "MW-" and its id, or from a meeting id, only. Whoever registers the bare
// device id (free even while the device is online) is nobody, secret or not: its challenge goes
// unanswered, nothing is built for its offer and nothing is sent back, not even this device's
// addresses.
TEST_F(StrangerTest, ABareDeviceIdNamesNoDevice)
{
    make(b, QStringLiteral("dev-b"), QStringLiteral("dev-a"));
    RawSignalingClient& bare = stranger(QStringLiteral("dev-a"));
    RawSignalingClient& device = stranger(QStringLiteral("MW-dev-a"));
    QByteArray nonce;
    bare.send(Json { { "type", "OFFER" }, { "dst", "MW-dev-b" },
        { "payload",
            challenge_steps::challengeFrom(
                { "dev-a", "dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42'), &nonce) } });
    bare.send(offerTo(QStringLiteral("MW-dev-b"), sdp, QStringLiteral("dc_bare1")));
    ASSERT_TRUE(challenge_steps::prove(
        device, { "dev-a", "MW-dev-a" }, { "dev-b", "MW-dev-b" }, QByteArray(32, '\x42')));
    device.send(offerTo(QStringLiteral("MW-dev-b"), sdp, QStringLiteral("dc_real1")));
    ASSERT_TRUE(waitUntil([&] { return device.countOf("ANSWER") == 1 && device.countOf("CANDIDATE") > 0; }));
    pumpEvents(300ms);
    EXPECT_EQ(bare.addressFrames(), 0);
    EXPECT_EQ(bare.countOf("OFFER"), 0);
    EXPECT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(b.refused, QStringList { QStringLiteral("dev-a") });
}

// Anyone may send EXPIRE frames. One names the peer it comes from and fails only a challenge to
// it still waiting; a sync of a device nobody holds fails once, as soon as the server gives up on
// it (well before the challenge's own wait), and only that device hears of it, as not online.
TEST_F(StrangerTest, ExpireFailsOnlyTheDialToItsSource)
{
    make(a, QStringLiteral("dev-a"), QStringLiteral("dev-b"));
    // dev-b is offline: the server holds the challenge until its expire time-out.
    ASSERT_TRUE(await(a.transport->dialIfInitiator(QStringLiteral("dev-b"))));
    RawSignalingClient& anyone = stranger(QStringLiteral("MW-anyone"));
    for (int i = 0; i < 30; ++i)
        anyone.send(Json { { "type", "EXPIRE" }, { "dst", "MW-dev-a" } });
    ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty(); }, 15s));
    // The server may give up more than once on what went there: nothing more happens.
    pumpEvents(1500ms);
    EXPECT_EQ(a.unreached, QStringList { QStringLiteral("dev-b: ") + PeerTransport::offlineText() });
    EXPECT_TRUE(a.errors.isEmpty()) << a.errors.join('|').toStdString();
    EXPECT_FALSE(a.transport->dialledConnection(QStringLiteral("dev-b")));
    EXPECT_EQ(factory->live(), 0);
    EXPECT_EQ(a.transport->bindingCount(), 0);
    EXPECT_TRUE(a.transport->hasPeer());
}

} // namespace
