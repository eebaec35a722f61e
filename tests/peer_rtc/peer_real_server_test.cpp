#include "local_signaling.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/peer_error.h"
#include "peer_rtc/socket.h"
#include "recording_connection_factory.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace peer_rtc;

namespace {

// Two Peers against the npm signalling server, each with its own recording connections.
class RealServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    struct Side {
        std::shared_ptr<RecordingConnectionFactory> factory = std::make_shared<RecordingConnectionFactory>();
        std::unique_ptr<Peer> peer;
        std::unique_ptr<QSignalSpy> opens;
        std::unique_ptr<QSignalSpy> errors;
        std::unique_ptr<QSignalSpy> connections;
    };

    void startServer(PeerServerProcess::Options options = {}) { ASSERT_TRUE(server.start(options)); }

    void startPeer(Side& side, const QString& id, PeerOptionArgs args = {},
        const QString& key = QStringLiteral("morrowick-test"))
    {
        const SignalingSettings settings = localSignaling(server.port(), key);
        side.peer
            = std::make_unique<Peer>(id, PeerOptions(settings.iceConfig(), settings, args), side.factory);
        side.opens = std::make_unique<QSignalSpy>(side.peer.get(), &Peer::open);
        side.errors = std::make_unique<QSignalSpy>(side.peer.get(), &Peer::error);
        side.connections = std::make_unique<QSignalSpy>(side.peer.get(), &Peer::connection);
    }

    void openPeer(Side& side, const QString& id, PeerOptionArgs args = {})
    {
        startPeer(side, id, args);
        ASSERT_TRUE(waitUntil(
            [&] { return side.opens->count() == 1 || !side.errors->isEmpty(); }, std::chrono::seconds(10)));
        ASSERT_EQ(side.opens->count(), 1) << side.errors->value(0).value(0).toString().toStdString();
    }

    static QString lastError(const Side& side)
    {
        return side.errors->isEmpty() ? QString() : side.errors->last().at(0).toString();
    }

    PeerServerProcess server;
    Side a;
    Side b;
};

Json candidateMessage(const QString& connectionId, const QString& text, const QString& dst)
{
    return Json { { "type", "CANDIDATE" },
        { "payload",
            { { "candidate", { { "candidate", text }, { "sdpMid", "0" }, { "sdpMLineIndex", 0 } } },
                { "type", "data" }, { "connectionId", connectionId } } },
        { "dst", dst } };
}

} // namespace

TEST_F(RealServerTest, TwoPeersRegisterAndRelayOfferAnswerAndCandidates)
{
    startServer();
    openPeer(a, QStringLiteral("MW-PAIR-111111-a"));
    openPeer(b, QStringLiteral("MW-PAIR-111111-b"));
    EXPECT_EQ(a.opens->at(0).at(0).toString(), QStringLiteral("MW-PAIR-111111-a"));

    // A dials B: the outgoing connection's offer goes out through A's socket.
    auto dialled = std::dynamic_pointer_cast<RecordingDataConnection>(
        a.peer->connect(QStringLiteral("MW-PAIR-111111-b")));
    ASSERT_TRUE(dialled);
    dialled->peerConnectionReady = true;
    const QString id = dialled->connectionId();
    a.peer->socket().send(Json { { "type", "OFFER" },
        { "payload",
            { { "sdp", { { "sdp", "v=0 offer" }, { "type", "offer" } } }, { "type", "data" },
                { "connectionId", id }, { "metadata", nullptr }, { "browser", "mw" }, { "label", id },
                { "reliable", false }, { "serialization", "json" } } },
        { "dst", "MW-PAIR-111111-b" } });
    // Candidates that overtake nothing: they follow the offer on the same websocket.
    a.peer->socket().send(candidateMessage(id, QStringLiteral("a-1"), QStringLiteral("MW-PAIR-111111-b")));
    a.peer->socket().send(candidateMessage(id, QStringLiteral("a-2"), QStringLiteral("MW-PAIR-111111-b")));
    ASSERT_TRUE(waitUntil([&] { return b.connections->count() == 1; }));
    const auto answering = b.factory->data.at(0);
    EXPECT_EQ(answering->connectionId(), id);
    EXPECT_EQ(answering->peer(), QStringLiteral("MW-PAIR-111111-a"));
    EXPECT_EQ(answering->options()->payload->sdp, (Json { { "sdp", "v=0 offer" }, { "type", "offer" } }));
    // Its peer connection was not there yet: the candidates are kept, in order, and not handed
    // to it.
    QList<ServerMessage> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored += b.peer->getMessages(id);
        return stored.size() == 2;
    }));
    EXPECT_EQ(stored[0].payload->at("candidate").at("candidate"), "a-1");
    EXPECT_EQ(stored[1].payload->at("candidate").at("candidate"), "a-2");
    EXPECT_TRUE(answering->handled.isEmpty());
    answering->peerConnectionReady = true;
    a.peer->socket().send(candidateMessage(id, QStringLiteral("a-3"), QStringLiteral("MW-PAIR-111111-b")));
    ASSERT_TRUE(waitUntil([&] { return answering->handled.size() == 1; }));
    EXPECT_EQ(answering->handled[0].payload->at("candidate").at("candidate"), "a-3");
    EXPECT_EQ(answering->handled[0].src, QStringLiteral("MW-PAIR-111111-a"));

    // B answers; the answer and B's candidates reach the dialling connection.
    b.peer->socket().send(Json { { "type", "ANSWER" },
        { "payload",
            { { "sdp", { { "sdp", "v=0 answer" }, { "type", "answer" } } }, { "type", "data" },
                { "connectionId", id }, { "browser", "s" } } },
        { "dst", "MW-PAIR-111111-a" } });
    b.peer->socket().send(candidateMessage(id, QStringLiteral("b-1"), QStringLiteral("MW-PAIR-111111-a")));
    ASSERT_TRUE(waitUntil([&] { return dialled->handled.size() == 2; }));
    EXPECT_EQ(dialled->handled[0].type, ServerMessageType::Answer);
    EXPECT_EQ(dialled->handled[0].payload->at("sdp").at("sdp"), "v=0 answer");
    EXPECT_EQ(dialled->handled[1].type, ServerMessageType::Candidate);
    EXPECT_EQ(dialled->handled[1].src, QStringLiteral("MW-PAIR-111111-b"));
    EXPECT_TRUE(a.errors->isEmpty());
    EXPECT_TRUE(b.errors->isEmpty());
}

// The server drops a client that stays silent for its alive time-out; the Peer's heartbeats keep
// it registered while a bare websocket under another id is dropped.
TEST_F(RealServerTest, HeartbeatsKeepTheRegistrationAlive)
{
    startServer({ .aliveTimeoutMs = 1500 });
    openPeer(a, QStringLiteral("sync-dev-a"), { .pingInterval = 200 });

    QWebSocket bare;
    QSignalSpy bareOpen(&bare, &QWebSocket::textMessageReceived);
    QSignalSpy bareClosed(&bare, &QWebSocket::disconnected);
    bare.open(
        QUrl(QStringLiteral("wss://127.0.0.1:%1/peerjs?key=morrowick-test&id=silent&token=abcde&version=1")
                 .arg(server.port())));
    ASSERT_TRUE(waitUntil([&] { return bareOpen.count() == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return bareClosed.count() == 1; }, std::chrono::seconds(15)));

    EXPECT_FALSE(a.peer->isDisconnected());
    EXPECT_TRUE(a.errors->isEmpty());
    // Still reachable through the server.
    openPeer(b, QStringLiteral("sync-dev-b"), { .pingInterval = 200 });
    b.peer->connect(QStringLiteral("sync-dev-a"));
    b.peer->socket().send(Json { { "type", "OFFER" },
        { "payload",
            { { "sdp", { { "sdp", "v=0" }, { "type", "offer" } } }, { "type", "data" },
                { "connectionId", "dc_alive" }, { "serialization", "json" } } },
        { "dst", "sync-dev-a" } });
    ASSERT_TRUE(waitUntil([&] { return a.connections->count() == 1; }));

    a.peer->dispose();
    EXPECT_TRUE(a.peer->socket().isDisconnected());
}

TEST_F(RealServerTest, ASecondStartOpensNoSecondWebsocket)
{
    startServer();
    openPeer(a, QStringLiteral("sync-dev-a"));
    a.peer->socket().start(QStringLiteral("sync-dev-a"), a.peer->options().token);
    a.peer->socket().start(QStringLiteral("sync-dev-a"), a.peer->options().token);
    // A later registration is seen by the server after any earlier one: wait for that one.
    openPeer(b, QStringLiteral("sync-dev-b"));
    ASSERT_TRUE(
        waitUntil([&] { return server.countInOutput(QStringLiteral("Client connected: sync-dev-b")) == 1; }));
    EXPECT_EQ(server.countInOutput(QStringLiteral("Client connected: sync-dev-a")), 1);
    EXPECT_TRUE(a.errors->isEmpty());
}

TEST_F(RealServerTest, AWrongKeyAbortsWithTheServersText)
{
    startServer();
    startPeer(a, QStringLiteral("sync-dev-a"), {}, QStringLiteral("kvoarn"));
    ASSERT_TRUE(waitUntil([&] { return !a.errors->isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(lastError(a), QStringLiteral("Invalid key provided"));
    EXPECT_TRUE(a.peer->isDisconnected());
    EXPECT_FALSE(a.peer->isDestroyed());
    EXPECT_EQ(a.opens->count(), 0);
    // The server's close that follows is not reported again.
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(a.errors->count(), 1);
}

TEST_F(RealServerTest, AHeldIdIsRefusedAndTheNewcomerLeaves)
{
    startServer();
    openPeer(a, QStringLiteral("sync-dev-held"));
    startPeer(b, QStringLiteral("sync-dev-held"));
    ASSERT_TRUE(waitUntil([&] { return !b.errors->isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(lastError(b), QStringLiteral("ID sync-dev-held is taken"));
    EXPECT_TRUE(b.peer->isDisconnected());
    EXPECT_FALSE(b.peer->isDestroyed());
    EXPECT_EQ(b.opens->count(), 0);
    EXPECT_THROW(b.peer->connect(QStringLiteral("sync-dev-a")), PeerError);
    // The holder is untouched.
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_FALSE(a.peer->isDisconnected());
    EXPECT_TRUE(a.errors->isEmpty());
}

// The program takes no calls, on any Peer (one without a gate, as while a pairing code is shown,
// included): media offers relayed by the server build nothing and keep nothing, however many and
// however large (as large as one sender's budget lets through at once).
TEST_F(RealServerTest, MediaOffersBuildNothing)
{
    startServer();
    openPeer(a, QStringLiteral("MW-dev-a"));
    openPeer(b, QStringLiteral("MW-PAIR-123456"));
    // Near the longest frame the socket reads (a longer one is passed over unread).
    const Json metadata { { "blob", std::string(48 * 1024, 'm') } };
    const auto offer = [&](const QString& id, const char* type, bool large) {
        a.peer->socket().send(Json { { "type", "OFFER" },
            { "payload",
                { { "sdp", { { "sdp", "v=0 offer" }, { "type", "offer" } } }, { "type", type },
                    { "connectionId", id }, { "metadata", large ? metadata : Json() },
                    { "serialization", "json" } } },
            { "dst", "MW-PAIR-123456" } });
    };
    for (int i = 0; i < 12; ++i)
        offer(QStringLiteral("mc_call%1").arg(i), "media", i < 2);
    // Once this one is answered, the ones before it have been handled.
    offer(QStringLiteral("dc_after"), "data", false);
    ASSERT_TRUE(waitUntil([&] { return b.connections->count() == 1; }));
    EXPECT_TRUE(b.factory->media.isEmpty());
    EXPECT_EQ(b.factory->data.size(), 1);
    EXPECT_EQ(b.peer->connectionsOf(QStringLiteral("MW-dev-a")).size(), 1);
    EXPECT_TRUE(b.errors->isEmpty());
}

// EXPIRE frames from anyone, relayed by the server with their sender as the source, end
// nothing of a Peer that is not dialling that sender: it stays registered and silent, and
// still answers offers.
TEST_F(RealServerTest, SomeonesExpireFramesEndNothing)
{
    startServer();
    openPeer(a, QStringLiteral("MW-anyone"));
    openPeer(b, QStringLiteral("MW-PAIR-654321"));
    const auto dial = b.peer->connect(QStringLiteral("MW-dev-c"));
    for (int i = 0; i < 30; ++i)
        a.peer->socket().send(Json { { "type", "EXPIRE" }, { "dst", "MW-PAIR-654321" } });
    a.peer->socket().send(Json { { "type", "OFFER" },
        { "payload",
            { { "sdp", { { "sdp", "v=0 offer" }, { "type", "offer" } } }, { "type", "data" },
                { "connectionId", "dc_still" }, { "serialization", "json" } } },
        { "dst", "MW-PAIR-654321" } });
    ASSERT_TRUE(waitUntil([&] { return b.connections->count() == 1; }));
    EXPECT_TRUE(b.errors->isEmpty()) << lastError(b).toStdString();
    EXPECT_FALSE(b.peer->isDisconnected());
    EXPECT_FALSE(dial->isDisposed());
}
