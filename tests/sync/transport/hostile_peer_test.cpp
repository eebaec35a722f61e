// A device's peer id is public: anyone may send it offers through the signalling server and,
// once a channel opens, messages. What they send must neither crash the device nor pile up.

#include "transport_fixture.h"

#include "peer_rtc/rtc_peer_connection.h"
#include "support/scripted_signaling_server.h"

namespace {

using namespace std::chrono_literals;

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
        sdp = offerSdp();
        ASSERT_TRUE(sdp.startsWith(QStringLiteral("v=0"))) << sdp.toStdString();
    }

    void TearDown() override
    {
        await(b.transport->dispose());
        b.transport.reset();
        pumpEvents(50ms);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(20s));
    }

    static QString offerSdp()
    {
        QString error;
        std::unique_ptr<peer_rtc::RtcPeerConnection> pc
            = peer_rtc::RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
        if (!pc)
            return error;
        pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
        return await(pc->createOffer()).sdp;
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

    ScriptedSignalingServer server;
    ManualTimeouts timeouts;
    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    TransportDevice b;
    QString sdp;
};

// Offers that never lead to an open channel: no more than two of one device run at once, and
// each is ended 20 seconds after it was bound, opened or not.
TEST_F(HostileOfferTest, ConnectionsThatNeverOpenAreFewAndEnded)
{
    for (int i = 0; i < 5; ++i)
        offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_mute%1").arg(i));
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
    offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_next"));
    ASSERT_TRUE(waitUntil([&] { return factory->made.size() == 3u; }));
    EXPECT_EQ(factory->live(), 1);
    EXPECT_TRUE(b.opened.isEmpty() && b.errors.isEmpty() && b.closed.isEmpty());
}

// A stranger's offers, however many and however large their metadata, build nothing.
TEST_F(HostileOfferTest, AStrangersOffersBuildNothing)
{
    const Json metadata { { "blob", std::string(100 * 1024, 'm') } };
    for (int i = 0; i < 20; ++i)
        offer(QStringLiteral("MW-stranger"), QStringLiteral("dc_str%1").arg(i), metadata);
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 20; })) << b.refused.size();
    pumpEvents(100ms);
    EXPECT_TRUE(factory->made.empty()) << factory->made.size();
    // Consent withdrawn: not even a paired device's offer builds anything.
    b.allowed = false;
    offer(QStringLiteral("MW-dev-a"), QStringLiteral("dc_noconsent"));
    ASSERT_TRUE(waitUntil([&] { return b.refused.size() == 21; }));
    EXPECT_TRUE(factory->made.empty());
    EXPECT_EQ(b.refused.last(), QStringLiteral("dev-a"));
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

// Someone on a paired device's id who opens a channel and, before any proof, sends JSON nested
// far deeper than a stack holds, whole and as the fragments our channel joins: it is dropped,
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

} // namespace
