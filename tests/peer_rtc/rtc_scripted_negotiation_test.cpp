#include "local_signaling.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_data_connection.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "rtc_pair_fixture.h"
#include "support/qt_printers.h"
#include "support/scripted_signaling_server.h"

using namespace peer_rtc;

namespace {

// Real WebRTC connections whose signalling passes through a server the test scripts, so that
// messages can be reordered, held back or made up.
class RtcScriptedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        server.setAutoOpen(true);
    }

    void TearDown() override
    {
        connections.clear();
        peers.clear();
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    // A Peer registered on the scripted server; returns the server's index of its websocket.
    int openPeer(const QString& id)
    {
        const int index = server.clientCount();
        peers.push_back(std::make_unique<Peer>(
            id, localOptions(server.port()), std::make_shared<RtcConnectionFactory>(testRtcSettings())));
        Peer* peer = peers.back().get();
        QObject::connect(peer, &Peer::error, [this](const QString& e) { errors << e; });
        QObject::connect(peer, &Peer::connection, [this](std::shared_ptr<DataConnection> c) {
            connections << c;
            QObject::connect(c.get(), &BaseConnection::error,
                [this, id = c->connectionId()](const QString& e) { connectionErrors << id + ": " + e; });
        });
        bool open = false;
        QObject::connect(peer, &Peer::open, [&open] { open = true; });
        EXPECT_TRUE(waitUntil([&] { return open; }, std::chrono::seconds(10)));
        QObject::disconnect(peer, &Peer::open, nullptr, nullptr);
        return index;
    }

    // The frames a client sent of one type, from the `from`th frame of that client on.
    QList<Json> sent(int client, const char* type, int from = 0) const
    {
        QList<Json> found;
        const QList<Json> frames = server.jsonFrames(client);
        for (int i = from; i < frames.size(); ++i) {
            if (frames[i].value("type", "") == type)
                found << frames[i];
        }
        return found;
    }

    // A candidate the test makes a connection find, at any time.
    static QString lateCandidate()
    {
        return QStringLiteral("candidate:9 1 UDP 2015363327 192.0.2.9 40009 typ host");
    }

    // How many CANDIDATE frames a client sent that carry `candidate`.
    int candidatesSent(int client, const QString& candidate) const
    {
        int count = 0;
        for (const Json& frame : sent(client, "CANDIDATE"))
            count += frame.value("payload", Json()).value("candidate", Json()).value("candidate", "")
                == candidate.toStdString();
        return count;
    }

    // What the real server would deliver for a client's message: "dst" gives way to "src".
    static Json relayed(Json message, const QString& src)
    {
        message.erase("dst");
        message["src"] = src;
        return message;
    }

    static QString realOfferSdp()
    {
        QString error;
        std::unique_ptr<RtcPeerConnection> pc
            = RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
        if (!pc)
            return error;
        pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
        return await(pc->createOffer()).sdp;
    }

    static Json offerFrom(const QString& src, const QString& connectionId, const QString& sdp)
    {
        return Json { { "type", "OFFER" },
            { "payload",
                { { "sdp", { { "sdp", sdp }, { "type", "offer" } } }, { "type", "data" },
                    { "connectionId", connectionId }, { "metadata", nullptr }, { "browser", "mw" },
                    { "label", connectionId }, { "reliable", false }, { "serialization", "json" } } },
            { "src", src } };
    }

    static Json candidateFrom(const QString& src, const QString& connectionId, Json candidate)
    {
        return Json { { "type", "CANDIDATE" },
            { "payload",
                { { "candidate", candidate }, { "type", "data" }, { "connectionId", connectionId } } },
            { "src", src } };
    }

    ScriptedSignalingServer server;
    std::vector<std::unique_ptr<Peer>> peers;
    QList<std::shared_ptr<DataConnection>> connections;
    // The Peers' own errors, and those of the answering connections (their id first).
    QStringList errors;
    QStringList connectionErrors;
};

} // namespace

// Candidates that reach the answering side before its offer wait for the remote description.
// The dialler never hears the answering side's candidates here, so the connection can only come
// up through the early ones.
TEST_F(RtcScriptedTest, EarlyCandidatesWaitForTheOffer)
{
    const int a = openPeer(QStringLiteral("early-a"));
    const int b = openPeer(QStringLiteral("early-b"));
    std::shared_ptr<DataConnection> dialler = peers[0]->connect(QStringLiteral("early-b"));
    ASSERT_TRUE(waitUntil([&] { return !sent(a, "CANDIDATE").isEmpty(); }, std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(300));
    const QList<Json> early = sent(a, "CANDIDATE");
    for (const Json& candidate : early)
        server.sendJson(b, relayed(candidate, QStringLiteral("early-a")));
    const QList<Json> offers = sent(a, "OFFER");
    ASSERT_EQ(offers.size(), 1);
    server.sendJson(b, relayed(offers[0], QStringLiteral("early-a")));

    qsizetype relayedLater = early.size();
    bool answered = false;
    const bool open = waitUntil(
        [&] {
            const QList<Json> candidates = sent(a, "CANDIDATE");
            for (; relayedLater < candidates.size(); ++relayedLater)
                server.sendJson(b, relayed(candidates[relayedLater], QStringLiteral("early-a")));
            const QList<Json> answers = sent(b, "ANSWER");
            if (!answered && !answers.isEmpty()) {
                answered = true;
                server.sendJson(a, relayed(answers[0], QStringLiteral("early-b")));
            }
            return dialler->isOpen() && !connections.isEmpty() && connections[0]->isOpen();
        },
        std::chrono::seconds(15));
    EXPECT_TRUE(open) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(sent(b, "CANDIDATE").isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
}

// A description that is not SDP reaches the "error" of its own connection, and nothing else:
// anyone may send one. The Peer stays up.
TEST_F(RtcScriptedTest, ABrokenOfferReachesOnlyItsConnectionsError)
{
    const int b = openPeer(QStringLiteral("broken-b"));
    const QStringList broken { QStringLiteral("garbage"), QStringLiteral("v=0 offer"), QString() };
    for (int i = 0; i < broken.size(); ++i) {
        server.sendJson(
            b, offerFrom(QStringLiteral("broken-a"), QStringLiteral("dc_bad%1").arg(i), broken[i]));
        ASSERT_TRUE(waitUntil([&] { return connectionErrors.size() == i + 1; }, std::chrono::seconds(10)))
            << i;
        EXPECT_TRUE(connectionErrors.last().startsWith(QStringLiteral("dc_bad%1: ").arg(i)))
            << connectionErrors.last().toStdString();
    }
    EXPECT_EQ(connections.size(), broken.size());
    EXPECT_TRUE(sent(b, "ANSWER").isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(peers[0]->isDisconnected());
}

// Candidates that cannot be read reach their connection's "error" once the offer is applied;
// the connection negotiates on and the Peer hears nothing.
TEST_F(RtcScriptedTest, ABrokenCandidateReachesOnlyItsConnectionsError)
{
    const int b = openPeer(QStringLiteral("cand-b"));
    const QString sdp = realOfferSdp();
    ASSERT_TRUE(sdp.startsWith(QStringLiteral("v=0"))) << sdp.toStdString();
    server.sendJson(b, offerFrom(QStringLiteral("cand-a"), QStringLiteral("dc_cand1"), sdp));
    ASSERT_TRUE(waitUntil([&] { return !sent(b, "ANSWER").isEmpty(); }, std::chrono::seconds(10)))
        << connectionErrors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(connectionErrors.isEmpty());

    const QList<Json> broken {
        Json { { "candidate", "candidate:garbage" }, { "sdpMid", "0" }, { "sdpMLineIndex", 0 } },
        Json { { "candidate", "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host" }, { "sdpMid", "0" } },
        Json("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"),
    };
    for (int i = 0; i < broken.size(); ++i) {
        server.sendJson(b, candidateFrom(QStringLiteral("cand-a"), QStringLiteral("dc_cand1"), broken[i]));
        ASSERT_TRUE(waitUntil([&] { return connectionErrors.size() == i + 1; }, std::chrono::seconds(10)))
            << i;
    }
    // A good one is taken without a word.
    server.sendJson(b,
        candidateFrom(QStringLiteral("cand-a"), QStringLiteral("dc_cand1"),
            Json { { "candidate", "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host" },
                { "sdpMid", "0" }, { "sdpMLineIndex", 0 } }));
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(connectionErrors.size(), broken.size());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(connections[0]->isDisposed());
}

// A browser peer refuses candidates that come before the description they belong to, so each
// side sends its own candidates only after its OFFER or ANSWER, in the order they were found.
TEST_F(RtcScriptedTest, CandidatesFollowTheirOwnDescription)
{
    const auto typesSent = [this](int client) {
        QStringList types;
        for (const Json& frame : server.jsonFrames(client)) {
            const std::string type = frame.value("type", "");
            if (type != "HEARTBEAT")
                types << QString::fromStdString(type);
        }
        return types;
    };
    // As the answering side, to an offer made elsewhere; as the dialling side.
    const int answerer = openPeer(QStringLiteral("order-b"));
    const QString sdp = realOfferSdp();
    ASSERT_TRUE(sdp.startsWith(QStringLiteral("v=0"))) << sdp.toStdString();
    server.sendJson(answerer, offerFrom(QStringLiteral("order-a"), QStringLiteral("dc_order1"), sdp));
    const int offerer = openPeer(QStringLiteral("order-c"));
    peers.back()->connect(QStringLiteral("order-d"));

    const struct {
        int client;
        QString description;
    } sides[] = { { answerer, QStringLiteral("ANSWER") }, { offerer, QStringLiteral("OFFER") } };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.description.toStdString());
        ASSERT_TRUE(waitUntil([&] { return typesSent(side.client).contains(QStringLiteral("CANDIDATE")); },
            std::chrono::seconds(10)))
            << errors.join(QLatin1Char('|')).toStdString();
        pumpEvents(std::chrono::milliseconds(300));
        const QStringList types = typesSent(side.client);
        ASSERT_FALSE(types.isEmpty());
        EXPECT_EQ(types.first(), side.description) << types.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(types.count(side.description), 1);
        EXPECT_EQ(types.count(QStringLiteral("CANDIDATE")), types.size() - 1);
    }
}

// A candidate found once the channel is open goes nowhere: the other side needs no more of them,
// and the peer id it would go to may be one its holder has left by now (a registration of one
// sync's own), whose next holder would read this side's address in it. One found before still
// goes out as usual.
TEST_F(RtcScriptedTest, NoCandidateGoesOutOnceTheChannelIsOpen)
{
    const int a = openPeer(QStringLiteral("late-a"));
    const int b = openPeer(QStringLiteral("late-b"));
    std::shared_ptr<DataConnection> dialler = peers[0]->connect(QStringLiteral("late-b"));
    auto* rtc = dynamic_cast<RtcDataConnection*>(dialler.get());
    ASSERT_TRUE(rtc);
    ASSERT_TRUE(waitUntil(
        [&] { return !sent(a, "OFFER").isEmpty() && rtc->peerConnection(); }, std::chrono::seconds(10)));
    const QString late = lateCandidate();
    const auto lateSent = [&](int client) { return candidatesSent(client, late); };
    Q_EMIT rtc->peerConnection()->iceCandidate(0, QStringLiteral("0"), late);
    ASSERT_TRUE(waitUntil([&] { return lateSent(a) == 1; }, std::chrono::seconds(10)));

    // Relayed both ways as the server would, each side's candidates after its description,
    // until both ends are open.
    struct Relay {
        int from;
        int to;
        const char* description;
        QString src;
        bool described = false;
        qsizetype candidates = 0;
    };
    Relay relays[]
        = { { a, b, "OFFER", QStringLiteral("late-a") }, { b, a, "ANSWER", QStringLiteral("late-b") } };
    const bool open = waitUntil(
        [&] {
            for (Relay& relay : relays) {
                const QList<Json> descriptions = sent(relay.from, relay.description);
                if (!relay.described && !descriptions.isEmpty()) {
                    relay.described = true;
                    server.sendJson(relay.to, relayed(descriptions[0], relay.src));
                }
                const QList<Json> candidates = sent(relay.from, "CANDIDATE");
                for (; relay.described && relay.candidates < candidates.size(); ++relay.candidates)
                    server.sendJson(relay.to, relayed(candidates[relay.candidates], relay.src));
            }
            return dialler->isOpen() && !connections.isEmpty() && connections[0]->isOpen();
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(open) << errors.join(QLatin1Char('|')).toStdString();

    auto* answering = dynamic_cast<RtcDataConnection*>(connections[0].get());
    ASSERT_TRUE(answering && answering->peerConnection());
    Q_EMIT rtc->peerConnection()->iceCandidate(0, QStringLiteral("0"), late);
    Q_EMIT answering->peerConnection()->iceCandidate(0, QStringLiteral("0"), late);
    EXPECT_TRUE(waitUntil([&] { return lateSent(a) > 0; }, std::chrono::seconds(10)));
    // Both were found at once: the answering side's, had it gone, would be on its way by now.
    pumpEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(lateSent(a), 1);
    EXPECT_EQ(lateSent(b), 0);
}

// What a dial that has not opened writes through the server goes to an id that may be left soon
// (a registration of one sync's own), whose next holder would read this side's address in it.
// Once its own registration fell quiet, or the id it dials said it leaves, nothing more goes:
// not a candidate found late, and the dial to a left id ends. Notes still go either way.
TEST_F(RtcScriptedTest, ADialThatHasNotOpenedWritesNothingOnceEitherIdIsDone)
{
    struct Row {
        const char* name;
        // Its own registration falls quiet; else the id it dials says it leaves.
        bool quiet;
    };
    const Row rows[] = { { "its own registration fell quiet", true }, { "the id it dials left", false } };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString from = QStringLiteral("done-a%1").arg(round);
        const QString to = QStringLiteral("done-b%1").arg(round++);
        const int a = openPeer(from);
        Peer& dialling = *peers.back();
        std::shared_ptr<DataConnection> dialler = dialling.connect(to);
        auto* rtc = dynamic_cast<RtcDataConnection*>(dialler.get());
        ASSERT_TRUE(rtc);
        ASSERT_TRUE(waitUntil(
            [&] { return !sent(a, "OFFER").isEmpty() && rtc->peerConnection(); }, std::chrono::seconds(10)));
        const QString late = lateCandidate();
        const auto lateSent = [&] { return candidatesSent(a, late); };
        Q_EMIT rtc->peerConnection()->iceCandidate(0, QStringLiteral("0"), late);
        ASSERT_TRUE(waitUntil([&] { return lateSent() == 1; }, std::chrono::seconds(10)));

        if (row.quiet) {
            dialling.quiet();
        } else {
            server.sendJson(a,
                Json { { "type", "OFFER" }, { "src", to.toStdString() },
                    { "payload", { { "type", Peer::kLeftNoteType } } } });
            ASSERT_TRUE(waitUntil([&] { return dialler->isDisposed(); }, std::chrono::seconds(10)));
            EXPECT_TRUE(dialling.connectionsOf(to).isEmpty());
        }
        if (rtc->peerConnection())
            Q_EMIT rtc->peerConnection()->iceCandidate(0, QStringLiteral("0"), late);
        dialling.sendNote(to, Json { { "type", Peer::kLeftNoteType } });
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const Json& frame : sent(a, "OFFER"))
                    if (frame.value("payload", Json()).value("type", "") == Peer::kLeftNoteType)
                        return true;
                return false;
            },
            std::chrono::seconds(10)));
        pumpEvents(std::chrono::milliseconds(200));
        EXPECT_EQ(lateSent(), 1);
        dialler.reset();
    }
}
