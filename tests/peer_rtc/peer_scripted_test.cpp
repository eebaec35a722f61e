#include "base/clock.h"
#include "peer_fixture.h"
#include "peer_rtc/peer_error.h"

#include <QTimer>

using namespace peer_rtc;

namespace {

std::shared_ptr<RecordingDataConnection> recorded(const std::shared_ptr<BaseConnection>& connection)
{
    return std::dynamic_pointer_cast<RecordingDataConnection>(connection);
}

} // namespace

TEST_F(ScriptedPeerTest, OpenConfirmsTheIdAndReachesTheStreamGetters)
{
    makePeer(QStringLiteral("peer-a"), /*open=*/false);
    auto opened = peer->onOpen();
    EXPECT_FALSE(peer->lastServerId());
    deliver(Json { { "type", "OPEN" } });
    EXPECT_EQ(opens->count(), 1);
    EXPECT_EQ(opens->at(0).at(0).toString(), QStringLiteral("peer-a"));
    EXPECT_EQ(peer->lastServerId(), QStringLiteral("peer-a"));
    EXPECT_EQ(peer->id(), QStringLiteral("peer-a"));
    ASSERT_TRUE(opened->hasNext());
    EXPECT_EQ(opened->takeNext(), QStringLiteral("peer-a"));
    // The options in force: a fresh token of their own, the path made to end with "/".
    EXPECT_EQ(peer->options().path, QStringLiteral("/"));
    EXPECT_EQ(peer->options().pingInterval, 5000);
    EXPECT_TRUE(
        server.client(0).requestUrl.query().contains(QStringLiteral("&token=") + peer->options().token));
}

TEST_F(ScriptedPeerTest, ASilentServerGivesNoEventAndNoTimeOut)
{
    makePeer(QStringLiteral("peer-a"), /*open=*/false);
    pumpEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(opens->count(), 0);
    EXPECT_EQ(errors->count(), 0);
    EXPECT_FALSE(peer->isDisconnected());
}

// Server errors before the registration was confirmed only leave the server; after it, the Peer
// ends with all of its connections.
TEST_F(ScriptedPeerTest, AbortsWithTheServersTextThenDisconnectsOrDisposes)
{
    const struct {
        Json frame;
        QString text;
    } cases[] = {
        { Json { { "type", "ERROR" },
              { "payload", { { "msg", "Server has reached its concurrent user limit" } } } },
            QStringLiteral("Server has reached its concurrent user limit") },
        { Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } },
            QStringLiteral("ID peer-a is taken") },
        { Json { { "type", "INVALID-KEY" } }, QStringLiteral("API KEY \"morrowick-test\" is invalid") },
        // The server's text is outside text: cut to a message's length where it is read.
        { Json { { "type", "ERROR" }, { "payload", { { "msg", std::string(200, 'e') } } } },
            QString(200, 'e') },
        // (As long as a frame may be: a longer one is passed over unread.)
        { Json { { "type", "ERROR" }, { "payload", { { "msg", std::string(60000, 'e') } } } },
            QString(200, 'e') + QStringLiteral("…") },
    };
    for (const bool afterOpen : { false, true }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text.toStdString() + (afterOpen ? " after OPEN" : " before OPEN"));
            factory = std::make_shared<RecordingConnectionFactory>();
            makePeer(QStringLiteral("peer-a"), afterOpen);
            peer->connect(QStringLiteral("peer-b"));
            peer->connect(QStringLiteral("peer-c"));
            deliverUntil(c.frame, [&] { return !errors->isEmpty(); });
            EXPECT_EQ(errors->count(), 1);
            EXPECT_EQ(lastError(), c.text);
            EXPECT_TRUE(peer->isDisconnected());
            EXPECT_FALSE(peer->id());
            EXPECT_EQ(peer->lastServerId(), QStringLiteral("peer-a"));
            EXPECT_EQ(disconnects->count(), 1);
            EXPECT_EQ(peer->isDestroyed(), afterOpen);
            for (const auto& connection : factory->data) {
                EXPECT_EQ(connection->isDisposed(), afterOpen);
                EXPECT_EQ(connection->releases, afterOpen ? 1 : 0);
            }
            EXPECT_EQ(peer->connectionPeerIds().size(), afterOpen ? 0 : 2);
            ASSERT_TRUE(waitUntil([&] { return server.client(client).closed; }));
            pumpEvents(std::chrono::milliseconds(20));
            EXPECT_EQ(errors->count(), 1); // the close that follows is no "Lost connection"
        }
    }
}

// Anyone may send EXPIRE, and the server relays it with the sender as its source: it fails
// only this Peer's dials to that source that have not opened (their "error", "close", then
// the end), once. Everything else, and the Peer, hear nothing.
TEST_F(ScriptedPeerTest, ExpireFailsOnlyTheDialsStillWaitingForItsSource)
{
    makePeer();
    const auto waiting = recorded(peer->connect(QStringLiteral("peer-b")));
    const auto alsoWaiting = recorded(peer->connect(QStringLiteral("peer-b")));
    const auto opened = recorded(peer->connect(QStringLiteral("peer-b")));
    opened->simulateOpen();
    deliver(offer(QStringLiteral("dc_incoming")));
    const auto answering = factory->data.last();
    const auto elsewhere = recorded(peer->connect(QStringLiteral("peer-c")));
    std::vector<std::unique_ptr<QSignalSpy>> closes, connectionErrors;
    for (const auto& c : factory->data) {
        closes.push_back(std::make_unique<QSignalSpy>(c.get(), &BaseConnection::close));
        connectionErrors.push_back(std::make_unique<QSignalSpy>(c.get(), &BaseConnection::error));
    }

    struct Case {
        const char* name;
        Json frame;
    };
    const Case cases[] = {
        { "without a source", Json { { "type", "EXPIRE" } } },
        { "from nobody dialled", Json { { "type", "EXPIRE" }, { "src", "peer-z" } } },
        { "from a look-alike id", Json { { "type", "EXPIRE" }, { "src", "peer-b " } } },
        { "from the dialled peer", Json { { "type", "EXPIRE" }, { "src", "peer-b" } } },
        { "again, 30 times", Json { { "type", "EXPIRE" }, { "src", "peer-b" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(QList<Json>(QLatin1String(c.name).startsWith(QLatin1String("again")) ? 30 : 1, c.frame));
    }
    for (const auto& dial : { waiting, alsoWaiting }) {
        EXPECT_TRUE(dial->isDisposed());
        EXPECT_EQ(dial->releases, 1);
    }
    for (int i = 0; i < factory->data.size(); ++i) {
        const bool failed = factory->data[i] == waiting || factory->data[i] == alsoWaiting;
        SCOPED_TRACE(factory->data[i]->connectionId().toStdString());
        EXPECT_EQ(closes[i]->count(), failed ? 1 : 0);
        ASSERT_EQ(connectionErrors[i]->count(), failed ? 1 : 0);
        if (failed)
            EXPECT_EQ(connectionErrors[i]->at(0).at(0).toString(),
                QStringLiteral("Could not connect to peer peer-b"));
    }
    for (const auto& untouched : { opened, answering, elsewhere })
        EXPECT_FALSE(untouched->isDisposed());
    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")),
        (QList<std::shared_ptr<BaseConnection>> { opened, answering }));
    EXPECT_EQ(errors->count(), 0);
    EXPECT_FALSE(peer->isDisconnected());
    EXPECT_FALSE(peer->socket().isDisconnected());
    EXPECT_NO_THROW(peer->connect(QStringLiteral("peer-b")));
}

TEST_F(ScriptedPeerTest, LeaveDisposesOnlyThatPeersConnections)
{
    makePeer();
    auto toB1 = peer->connect(QStringLiteral("peer-b"));
    auto toC = peer->connect(QStringLiteral("peer-c"));
    auto toB2 = peer->connect(QStringLiteral("peer-b"));
    EXPECT_EQ(
        peer->connectionPeerIds(), (QStringList { QStringLiteral("peer-b"), QStringLiteral("peer-c") }));
    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")).size(), 2);

    deliver(Json { { "type", "LEAVE" } }); // without src: nothing
    deliver(Json { { "type", "LEAVE" }, { "src", "peer-b" } });
    EXPECT_TRUE(toB1->isDisposed());
    EXPECT_TRUE(toB2->isDisposed());
    EXPECT_FALSE(toC->isDisposed());
    EXPECT_EQ(peer->connectionPeerIds(), QStringList { QStringLiteral("peer-c") });
    EXPECT_EQ(errors->count(), 0);
    EXPECT_FALSE(peer->isDisconnected());
}

TEST_F(ScriptedPeerTest, StoredCandidatesReachTheNewConnectionInOrderRightAfterConnection)
{
    makePeer();
    // Someone else sending under the same connection id reaches nothing.
    deliver(QList<Json> { candidate(QStringLiteral("dc_early"), QStringLiteral("c1")),
        candidate(QStringLiteral("dc_other"), QStringLiteral("x")),
        candidate(QStringLiteral("dc_early"), QStringLiteral("y"), QStringLiteral("peer-x")),
        candidate(QStringLiteral("dc_early"), QStringLiteral("c2")) });
    EXPECT_TRUE(factory->data.isEmpty());

    int handedBeforeListener = -1;
    std::shared_ptr<EventStream<Json>> data;
    QObject::connect(
        peer.get(), &Peer::connection, peer.get(), [&](std::shared_ptr<DataConnection> connection) {
            handedBeforeListener = int(recorded(connection)->handled.size());
            data = connection->onData(); // subscribed before anything is handed over
        });
    deliver(offer(QStringLiteral("dc_early")));
    ASSERT_EQ(factory->data.size(), 1);
    const auto connection = factory->data.at(0);
    EXPECT_EQ(handedBeforeListener, 0);
    ASSERT_EQ(connection->handled.size(), 2);
    EXPECT_EQ(connection->handled[0].payload->at("candidate").at("candidate"), "c1");
    EXPECT_EQ(connection->handled[1].payload->at("candidate").at("candidate"), "c2");
    EXPECT_EQ(connection->handled[1].src, QStringLiteral("peer-b"));
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_early")).isEmpty());
    EXPECT_EQ(peer->getMessages(QStringLiteral("dc_other")).size(), 1);
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_other")).isEmpty()); // taken once
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->isEnded());
}

TEST_F(ScriptedPeerTest, AnOfferMakesAnAnsweringConnectionFromItsFields)
{
    makePeer();
    auto incoming = peer->onConnection();
    deliver(offer(QStringLiteral("dc_q1w2e")));
    ASSERT_EQ(connections->count(), 1);
    ASSERT_TRUE(incoming->hasNext());
    const auto connection = incoming->takeNext();
    EXPECT_EQ(connection.get(), factory->data.at(0).get());
    EXPECT_EQ(connection->connectionId(), QStringLiteral("dc_q1w2e"));
    EXPECT_EQ(connection->peer(), QStringLiteral("peer-b"));
    EXPECT_EQ(connection->label(), QStringLiteral("dc_q1w2e"));
    EXPECT_FALSE(connection->reliable());
    EXPECT_EQ(connection->serialization(), SerializationType::JSON);
    EXPECT_EQ(connection->metadata(), (Json { { "device", "pc-b" } }));
    EXPECT_EQ(connection->provider(), peer.get());
    ASSERT_TRUE(connection->options() && connection->options()->payload);
    EXPECT_EQ(connection->options()->payload->sdp, (Json { { "sdp", "v=0 offer" }, { "type", "offer" } }));
    EXPECT_EQ(peer->getConnection(QStringLiteral("peer-b"), QStringLiteral("dc_q1w2e")), connection);

    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")).size(), 1);
}

// The program takes no calls: an offer of any type but "data", gated or not, builds nothing,
// keeps nothing and asks nobody.
TEST_F(ScriptedPeerTest, OffersOfAnyOtherTypeAreDroppedBeforeAnythingIsBuilt)
{
    // Near the longest frame the socket reads.
    const Json metadata { { "blob", std::string(60 * 1024, 'm') } };
    // Each from a sender of its own: one sender's frames past its budget never reach the Peer.
    const auto kind = [&](const QString& id, const Json& type) {
        Json frame = offer(id, QStringLiteral("peer-") + id);
        frame["payload"]["type"] = type;
        frame["payload"]["metadata"] = metadata;
        return frame;
    };
    Json bare = offer(QStringLiteral("mc_bare1"), QStringLiteral("peer-bare"));
    bare["payload"] = Json { { "sdp", { { "sdp", "v=0 offer" }, { "type", "offer" } } }, { "type", "media" },
        { "connectionId", "mc_bare1" }, { "metadata", metadata } };
    const QList<Json> frames { kind(QStringLiteral("mc_media1"), "media"), bare,
        kind(QStringLiteral("mc_upper1"), "Media"), kind(QStringLiteral("mc_upper2"), "DATA"),
        kind(QStringLiteral("mc_list1"), Json::array({ "data" })),
        kind(QStringLiteral("mc_null1"), nullptr) };
    for (const bool gated : { false, true }) {
        SCOPED_TRACE(gated ? "with a gate" : "without a gate");
        factory = std::make_shared<RecordingConnectionFactory>();
        makePeer();
        int asked = 0;
        if (gated)
            peer->setOfferGate([&asked](QString) -> QCoro::Task<bool> {
                ++asked;
                co_return true;
            });
        deliver(frames);
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(factory->media.isEmpty());
        EXPECT_TRUE(factory->data.isEmpty());
        EXPECT_EQ(connections->count(), 0);
        EXPECT_TRUE(peer->connectionPeerIds().isEmpty());
        EXPECT_EQ(errors->count(), 0);
        // A data offer is still answered.
        deliver(offer(QStringLiteral("dc_after1")));
        EXPECT_EQ(factory->data.size(), 1);
    }
}

TEST_F(ScriptedPeerTest, RelaysReachOnlyAConnectionWhosePeerConnectionExists)
{
    makePeer();
    deliver(offer(QStringLiteral("dc_pend1")));
    const auto pending = factory->data.at(0);
    deliver(candidate(QStringLiteral("dc_pend1"), QStringLiteral("while-creating")));
    EXPECT_TRUE(pending->handled.isEmpty());

    pending->peerConnectionReady = true;
    deliver(candidate(QStringLiteral("dc_pend1"), QStringLiteral("later")));
    deliver(
        candidate(QStringLiteral("dc_pend1"), QStringLiteral("from-someone-else"), QStringLiteral("peer-z")));
    ASSERT_EQ(pending->handled.size(), 1);
    EXPECT_EQ(pending->handled[0].payload->at("candidate").at("candidate"), "later");
    // What was stored waits for an offer with the same id; the live connection never gets it.
    const auto stored = peer->getMessages(QStringLiteral("dc_pend1"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].payload->at("candidate").at("candidate"), "while-creating");
    EXPECT_EQ(stored[1].src, QStringLiteral("peer-z"));

    auto outgoing
        = std::dynamic_pointer_cast<RecordingDataConnection>(peer->connect(QStringLiteral("peer-c")));
    outgoing->peerConnectionReady = true;
    deliver(Json { { "type", "ANSWER" },
        { "payload",
            { { "sdp", { { "sdp", "v=0 answer" }, { "type", "answer" } } }, { "type", "data" },
                { "connectionId", outgoing->connectionId().toStdString() }, { "browser", "s" } } },
        { "src", "peer-c" } });
    ASSERT_EQ(outgoing->handled.size(), 1);
    EXPECT_EQ(outgoing->handled[0].type, ServerMessageType::Answer);
}

TEST_F(ScriptedPeerTest, ARepeatedConnectionIdEndsTheOldConnectionsEvents)
{
    makePeer();
    deliver(offer(QStringLiteral("dc_same1")));
    const auto first = factory->data.at(0);
    auto firstData = first->onData();
    QSignalSpy firstEnded(first.get(), &BaseConnection::eventsClosed);
    deliver(offer(QStringLiteral("dc_same1")));
    ASSERT_EQ(factory->data.size(), 2);
    EXPECT_EQ(firstEnded.count(), 1);
    EXPECT_TRUE(firstData->isEnded());
    EXPECT_FALSE(first->isDisposed()); // it keeps its peer connection
    EXPECT_EQ(first->releases, 0);
    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")).size(), 2);
    // The old one's listeners hear nothing more.
    first->simulateText(R"({"late":true})");
    EXPECT_FALSE(firstData->hasNext());
    EXPECT_EQ(connections->count(), 2);
}

// The server ending a confirmed registration's websocket (or the network dropping it) costs
// the registration nothing: the Peer registers again at once under the same id and token,
// which the server takes in place of the old websocket, and says nothing of it.
TEST_F(ScriptedPeerTest, ALostRegistrationComesBackAtOnceUnderTheSameIdAndToken)
{
    makePeer();
    auto kept = peer->connect(QStringLiteral("peer-b"));
    const QUrl first = server.client(client).requestUrl;
    server.closeClient(client);
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == client + 2; }, std::chrono::seconds(2)));
    const int again = client + 1;
    EXPECT_EQ(server.client(again).requestUrl, first);
    QObject::connect(&peer->socket(), &peer_rtc::Socket::message, peer.get(), [this] { ++framesHandled; });
    client = again;
    // A server that had let the id go confirms it anew; nobody hears of it twice.
    deliver(QList<Json> { Json { { "type", "OPEN" } }, offer(QStringLiteral("dc_again1")) });
    EXPECT_EQ(connections->count(), 1);
    EXPECT_EQ(opens->count(), 1);
    EXPECT_TRUE(errors->isEmpty()) << lastError().toStdString();
    EXPECT_EQ(disconnects->count(), 0);
    EXPECT_FALSE(peer->isDisconnected());
    EXPECT_EQ(peer->id(), QStringLiteral("peer-a"));
    EXPECT_FALSE(kept->isDisposed());
    // Its heartbeats and messages go out on the new websocket.
    peer->socket().send(Json { { "type", "CANDIDATE" }, { "dst", "peer-b" } });
    ASSERT_TRUE(waitUntil([&] { return !server.jsonFrames(again).isEmpty(); }));
    EXPECT_EQ(server.jsonFrames(again).last(), (Json { { "type", "CANDIDATE" }, { "dst", "peer-b" } }));
}

// When every try to register again fails, the loss is reported once and the Peer refuses new
// connections; what is open stays usable.
TEST_F(ScriptedPeerTest, ARegistrationThatCannotComeBackIsReportedOnceAndRefusesNewConnections)
{
    peer_rtc::PeerOptionArgs args;
    args.reregisterDelaysMs = { 0, 50 };
    client = server.clientCount();
    peer = std::make_unique<peer_rtc::Peer>(
        QStringLiteral("peer-a"), localOptions(server.port(), args), factory);
    errors = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::error);
    disconnects = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::disconnected);
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() > client; }));
    server.sendJson(client, Json { { "type", "OPEN" } });
    ASSERT_TRUE(waitUntil([&] { return peer->lastServerId().has_value(); }));
    auto kept = peer->connect(QStringLiteral("peer-b"));
    // From now on the server ends every websocket as soon as it is up.
    QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server,
        [this](int index) { server.closeClient(index); });
    server.closeClient(client);
    ASSERT_TRUE(waitUntil([&] { return disconnects->count() > 0; }));
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(server.clientCount(), client + 3); // the first websocket and two tries
    EXPECT_EQ(errors->count(), 1);
    EXPECT_EQ(lastError(), QStringLiteral("Lost connection to server."));
    EXPECT_EQ(disconnects->count(), 1);
    EXPECT_EQ(disconnects->at(0).at(0).toString(), QStringLiteral("peer-a"));
    EXPECT_TRUE(peer->isDisconnected());
    EXPECT_FALSE(peer->isDestroyed());
    EXPECT_FALSE(kept->isDisposed()); // open connections stay usable

    try {
        peer->connect(QStringLiteral("peer-c"));
        ADD_FAILURE() << "connect after the disconnect did not throw";
    } catch (const PeerError& error) {
        EXPECT_EQ(
            error.message(), QStringLiteral("Cannot connect to new Peer after disconnecting from server."));
    }
    EXPECT_EQ(lastError(), QStringLiteral("Cannot connect to new Peer after disconnecting from server."));
    EXPECT_EQ(peer->connectionPeerIds(), QStringList { QStringLiteral("peer-b") });

    peer->dispose();
    peer->dispose();
    EXPECT_TRUE(kept->isDisposed());
    EXPECT_EQ(std::dynamic_pointer_cast<RecordingDataConnection>(kept)->releases, 1);
    EXPECT_EQ(disconnects->count(), 1);
    EXPECT_TRUE(peer->connectionPeerIds().isEmpty());
}

// A server that confirms each registration again and drops it after a while: the Peer's tries
// start over only when a registration held for its steady time, so a server that drops sooner
// gets every try once and then the loss, however long it goes on.
TEST_F(ScriptedPeerTest, TriesStartOverOnlyAfterARegistrationHeldSteady)
{
    struct Case {
        qint64 steadyMs;
        bool givesUp;
    };
    // Each registration is held 300 ms: shorter than a minute, longer than 100 ms.
    for (const Case& c : { Case { 60'000, true }, Case { 100, false } }) {
        SCOPED_TRACE(c.steadyMs);
        peer_rtc::PeerOptionArgs args;
        args.reregisterDelaysMs = { 0, 50, 50 };
        args.steadyRegistrationMs = c.steadyMs;
        client = server.clientCount();
        QObject context;
        QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &context, [this](int index) {
            server.sendJson(index, Json { { "type", "OPEN" } });
            QTimer::singleShot(300, &server, [this, index] { server.closeClient(index); });
        });
        peer = std::make_unique<peer_rtc::Peer>(
            QStringLiteral("peer-a"), localOptions(server.port(), args), factory);
        disconnects = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::disconnected);
        if (c.givesUp) {
            ASSERT_TRUE(waitUntil([&] { return disconnects->count() > 0; }, std::chrono::seconds(10)));
            // The first registration and one per try.
            EXPECT_EQ(server.clientCount(), client + 4);
        } else {
            // Twice as many losses as there are tries, and it is still coming back.
            ASSERT_TRUE(
                waitUntil([&] { return server.clientCount() >= client + 7; }, std::chrono::seconds(20)));
            EXPECT_EQ(disconnects->count(), 0);
            EXPECT_FALSE(peer->isDisconnected());
        }
        peer.reset();
        pumpEvents(std::chrono::milliseconds(50));
    }
}

// A registration the server never confirmed is not this device's to take back: its loss is
// reported at once.
TEST_F(ScriptedPeerTest, AnUnconfirmedRegistrationIsNotTriedAgain)
{
    makePeer(QStringLiteral("peer-a"), /*open=*/false);
    server.closeClient(client);
    ASSERT_TRUE(waitUntil([&] { return disconnects->count() > 0; }));
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(server.clientCount(), client + 1);
    EXPECT_EQ(lastError(), QStringLiteral("Lost connection to server."));
}

TEST_F(ScriptedPeerTest, AMessageWithoutATypeAbortsThroughTheSocket)
{
    makePeer(QStringLiteral("peer-a"), /*open=*/false);
    peer->socket().send(Json { { "dst", "peer-b" } });
    EXPECT_EQ(lastError(), QStringLiteral("Invalid message"));
    EXPECT_TRUE(peer->isDisconnected());
    EXPECT_FALSE(peer->isDestroyed());
}

TEST_F(ScriptedPeerTest, BadInputChangesNothing)
{
    makePeer();
    Json unknownSerialization = offer(QStringLiteral("dc_bad01"));
    unknownSerialization["payload"]["serialization"] = "binary-utf8";
    Json noSerialization = offer(QStringLiteral("dc_bad02"));
    noSerialization["payload"].erase("serialization");
    Json numericLabel = offer(QStringLiteral("dc_bad03"));
    numericLabel["payload"]["label"] = 7;
    Json textReliable = offer(QStringLiteral("dc_bad04"));
    textReliable["payload"]["reliable"] = "yes";
    Json otherKind = offer(QStringLiteral("dc_bad05"));
    otherKind["payload"]["type"] = "video";
    Json noSrc = offer(QStringLiteral("dc_bad06"));
    noSrc.erase("src");
    Json noId = offer(QStringLiteral("dc_bad07"));
    noId["payload"].erase("connectionId");
    Json noSdp = offer(QStringLiteral("dc_bad08"));
    noSdp["payload"].erase("sdp");
    Json sdpText = offer(QStringLiteral("dc_bad09"));
    sdpText["payload"]["sdp"] = "v=0";

    const QList<Json> frames = {
        unknownSerialization,
        noSerialization,
        numericLabel,
        textReliable,
        otherKind,
        noSrc,
        noId,
        noSdp,
        sdpText,
        Json { { "type", "OFFER" }, { "payload", "text" }, { "src", "peer-b" } },
        Json { { "type", "CANDIDATE" }, { "src", "peer-b" } },
        Json { { "type", "ANSWER" }, { "payload", nullptr }, { "src", "peer-b" } },
        Json { { "type", "CANDIDATE" }, { "payload", { { "connectionId", 12 } } }, { "src", "peer-b" } },
        // Only the server itself sends these; nothing is kept or ended for them.
        Json {
            { "type", "HEARTBEAT" }, { "payload", { { "connectionId", "dc_good1" } } }, { "src", "peer-b" } },
        Json { { "type", "LEAVE" } },
        Json { { "type", "EXPIRE" }, { "payload", { { "connectionId", "dc_good1" } } } },
        Json { { "type", "NOT-A-TYPE" } },
        Json { { "type", 3 } },
        Json { { "type", "OPEN" }, { "src", 5 } },
    };
    for (const char* garbage : { "not json", "[1,2]", "\"OPEN\"", "{\"type\":" })
        server.sendText(client, QString::fromLatin1(garbage));
    deliver(frames);
    EXPECT_EQ(errors->count(), 0);
    EXPECT_EQ(connections->count(), 0);
    EXPECT_TRUE(factory->data.isEmpty());
    EXPECT_TRUE(factory->media.isEmpty());
    EXPECT_TRUE(peer->connectionPeerIds().isEmpty());
    EXPECT_EQ(opens->count(), 1);
    EXPECT_FALSE(peer->isDisconnected());
    EXPECT_FALSE(peer->socket().isDisconnected());
    // Still fully working afterwards, and what came under the connection's id before reaches
    // it only when it was a candidate or an answer.
    deliver(offer(QStringLiteral("dc_good1")));
    EXPECT_EQ(connections->count(), 1);
    ASSERT_EQ(factory->data.size(), 1);
    for (const auto& handled : factory->data.at(0)->handled)
        EXPECT_NE(handled.type, ServerMessageType::Heartbeat);
}

TEST_F(ScriptedPeerTest, WhatIsKeptForUnknownConnectionsIsBounded)
{
    makePeer();
    QList<Json> flood;
    for (int i = 0; i < 300; ++i)
        flood << candidate(QStringLiteral("dc_flood"), QString::number(i));
    for (int i = 0; i < 100; ++i)
        flood << candidate(QStringLiteral("dc_f%1").arg(i), QStringLiteral("x"));
    deliver(flood);
    EXPECT_EQ(peer->getMessages(QStringLiteral("dc_f99")).size(), 1);
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_flood")).isEmpty()); // the oldest id went first
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_f0")).isEmpty());
    EXPECT_EQ(errors->count(), 0);
}

// A connection that ended is nothing the Peer holds on to: closed from the channel, disposed by
// its user or by LEAVE, it leaves the registry, and the others stay.
TEST_F(ScriptedPeerTest, AnEndedConnectionLeavesTheRegistry)
{
    makePeer();
    deliver(offer(QStringLiteral("dc_end01")));
    deliver(offer(QStringLiteral("dc_end02")));
    auto dialled = peer->connect(QStringLiteral("peer-c"));
    ASSERT_EQ(factory->data.size(), 3);
    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")).size(), 2);

    factory->data.at(0)->simulateClose();
    EXPECT_EQ(peer->connectionsOf(QStringLiteral("peer-b")),
        (QList<std::shared_ptr<BaseConnection>> { factory->data.at(1) }));
    EXPECT_FALSE(peer->getConnection(QStringLiteral("peer-b"), QStringLiteral("dc_end01")));

    dialled->dispose();
    EXPECT_EQ(peer->connectionPeerIds(), QStringList { QStringLiteral("peer-b") });
    factory->data.at(1)->dispose();
    EXPECT_TRUE(peer->connectionPeerIds().isEmpty());
    EXPECT_FALSE(peer->isDestroyed());
}

// Text nested far deeper than any stack holds, from the signalling server: dropped like any
// frame that is not a message, and the Peer goes on.
TEST_F(ScriptedPeerTest, DeeplyNestedFramesAreDroppedAndThePeerGoesOn)
{
    makePeer();
    const int handledBefore = framesHandled;
    const QString deep = QString(120'000, QLatin1Char('[')) + QString(120'000, QLatin1Char(']'));
    const QString deepObjects
        = QString(60'000, QLatin1Char('{')).replace(QLatin1String("{"), QLatin1String(R"({"payload":)"))
        + QStringLiteral("1") + QString(60'000, QLatin1Char('}'));
    const QStringList frames {
        deep,
        QString(120'000, QLatin1Char('[')),
        QStringLiteral(R"({"type":"CANDIDATE","src":"peer-b","payload":)") + deep + QLatin1Char('}'),
        QStringLiteral(R"({"type":"OFFER","src":"peer-b","payload":)") + deepObjects + QLatin1Char('}'),
    };
    for (const QString& frame : frames)
        server.sendText(client, frame);
    deliver(offer(QStringLiteral("dc_after")));
    EXPECT_EQ(framesHandled, handledBefore + 1);
    EXPECT_EQ(connections->count(), 1);
    EXPECT_EQ(errors->count(), 0);
    EXPECT_FALSE(peer->isDisconnected());
}

// Messages for connections that do not exist yet are kept only small, few and briefly: a
// stranger's frames of up to 1 MiB each must not pile up.
TEST_F(ScriptedPeerTest, WhatIsKeptForUnknownConnectionsIsSmallAndBrief)
{
    auto clock = std::make_shared<ManualClock>(1'000'000);
    Clock::setInstance(clock);
    const std::shared_ptr<void> restore(nullptr, [](void*) { Clock::setInstance(nullptr); });
    makePeer();
    const auto big = [](int bytes) { return QString(bytes, QLatin1Char('x')); };
    deliver(QList<Json> { candidate(QStringLiteral("dc_small"), QStringLiteral("c1")),
        candidate(QStringLiteral("dc_large"), big(16 * 1024)),
        candidate(QStringLiteral("dc_fits"), big(15 * 1024)) });
    EXPECT_EQ(peer->getMessages(QStringLiteral("dc_large")).size(), 0);
    EXPECT_EQ(peer->getMessages(QStringLiteral("dc_fits")).size(), 1);

    // 40 messages of 10 KiB (from senders of their own, each within its budget): what is kept
    // stays within 256 KiB, the newest kept.
    QList<Json> many;
    for (int i = 0; i < 40; ++i)
        many << candidate(QStringLiteral("dc_m%1").arg(i), big(10 * 1024), QStringLiteral("peer-m%1").arg(i));
    deliver(many);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    for (int i = 0; i < 40; ++i) {
        for (const ServerMessage& message : peer->getMessages(QStringLiteral("dc_m%1").arg(i))) {
            ++kept;
            bytes += jsonDump(*message.payload).size();
            EXPECT_GE(i, 15) << "an old one was kept";
        }
    }
    EXPECT_LE(bytes, 256 * 1024);
    EXPECT_GE(kept, 20);
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_small")).isEmpty()); // the oldest went first

    // Nothing outlives 15 seconds.
    deliver(candidate(QStringLiteral("dc_old"), QStringLiteral("c1")));
    clock->advanceMs(14'999);
    deliver(candidate(QStringLiteral("dc_new"), QStringLiteral("c2")));
    clock->advanceMs(1);
    deliver(offer(QStringLiteral("dc_old")));
    EXPECT_TRUE(factory->data.last()->handled.isEmpty());
    EXPECT_EQ(peer->getMessages(QStringLiteral("dc_new")).size(), 1);
}

// With a gate, an offer makes a connection only once the gate agreed; a refused one leaves
// nothing behind, not even what was kept for it.
TEST_F(ScriptedPeerTest, AGateDecidesWhichOffersAreAnswered)
{
    makePeer();
    QStringList asked;
    peer->setOfferGate([&asked](QString remote) -> QCoro::Task<bool> {
        asked << remote;
        co_return remote == QStringLiteral("peer-b");
    });
    deliver(
        QList<Json> { candidate(QStringLiteral("dc_gate1"), QStringLiteral("c1"), QStringLiteral("peer-z")),
            offer(QStringLiteral("dc_gate1"), QStringLiteral("peer-z")),
            candidate(QStringLiteral("dc_gate2"), QStringLiteral("c2")), offer(QStringLiteral("dc_gate2")) });
    EXPECT_EQ(asked, (QStringList { QStringLiteral("peer-z"), QStringLiteral("peer-b") }));
    ASSERT_EQ(factory->data.size(), 1);
    EXPECT_EQ(factory->data.at(0)->connectionId(), QStringLiteral("dc_gate2"));
    EXPECT_EQ(factory->data.at(0)->handled.size(), 1);
    EXPECT_EQ(peer->connectionPeerIds(), QStringList { QStringLiteral("peer-b") });
    EXPECT_TRUE(peer->getMessages(QStringLiteral("dc_gate1")).isEmpty());
}
