#include "local_signaling.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/web_socket_client.h"
#include "support/flooding_tls_server.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

using namespace peer_rtc;

namespace {

class SocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    std::unique_ptr<Socket> makeSocket(PeerOptionArgs args = {})
    {
        auto socket
            = std::make_unique<Socket>(std::make_shared<PeerOptions>(localOptions(server.port(), args)));
        messages = std::make_unique<QSignalSpy>(socket.get(), &Socket::message);
        errors = std::make_unique<QSignalSpy>(socket.get(), &Socket::error);
        disconnects = std::make_unique<QSignalSpy>(socket.get(), &Socket::disconnected);
        return socket;
    }

    bool waitForClient(int count = 1)
    {
        return waitUntil([&] { return server.clientCount() >= count; });
    }

    ScriptedSignalingServer server;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> disconnects;
};

} // namespace

TEST_F(SocketTest, RegistersWithTheQueryAndSendsExactHeartbeatsUntilDisposed)
{
    auto socket = makeSocket({ .pingInterval = 40 });
    socket->start(QStringLiteral("MW-PAIR-482913"), QStringLiteral("tok3n"));
    EXPECT_FALSE(socket->isDisconnected()); // start returns before the handshake
    ASSERT_TRUE(waitForClient());
    const QUrl url = server.client(0).requestUrl;
    EXPECT_EQ(url.path(), QStringLiteral("/peerjs"));
    EXPECT_EQ(url.query(), QStringLiteral("key=morrowick-test&id=MW-PAIR-482913&token=tok3n&version=1"));

    ASSERT_TRUE(waitUntil([&] { return server.client(0).frames.size() >= 3; }));
    for (const QString& frame : server.client(0).frames)
        EXPECT_EQ(frame, QStringLiteral(R"({"type":"HEARTBEAT"})"));

    socket->dispose();
    EXPECT_TRUE(socket->isDisconnected());
    ASSERT_TRUE(waitUntil([&] { return server.client(0).closed; }));
    const qsizetype sent = server.client(0).frames.size();
    socket->send(Json { { "type", "OFFER" } }); // dropped without a report
    pumpEvents(std::chrono::milliseconds(200)); // five heartbeat periods
    EXPECT_EQ(server.client(0).frames.size(), sent);
    EXPECT_EQ(errors->count(), 0);
    EXPECT_EQ(disconnects->count(), 0); // a local dispose is no "disconnected"
    socket->dispose(); // a second call does nothing
}

TEST_F(SocketTest, ASecondStartOpensNoSecondWebsocket)
{
    auto socket = makeSocket();
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitForClient());
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(server.clientCount(), 1);
}

TEST_F(SocketTest, WritesMessagesAsOneFrameAndRefusesOnesWithoutAType)
{
    auto socket = makeSocket();
    // Nothing is queued before the websocket is up: the test writes once this side says so.
    QSignalSpy up(socket.get(), &Socket::connected);
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitForClient());
    ASSERT_TRUE(waitUntil([&] { return up.count() > 0; }));

    socket->send(Json { { "payload", 1 } });
    socket->send(Json { { "type", nullptr }, { "dst", "b" } });
    ASSERT_EQ(errors->count(), 2);
    EXPECT_EQ(errors->at(0).at(0).toString(), QStringLiteral("Invalid message"));
    const Json offer
        = { { "type", "OFFER" }, { "payload", { { "connectionId", "dc_abcde" } } }, { "dst", "b" } };
    socket->send(offer);
    ASSERT_TRUE(waitUntil([&] { return !server.client(0).frames.isEmpty(); }));
    EXPECT_EQ(server.client(0).frames, QStringList { jsonDumpString(offer) });
}

TEST_F(SocketTest, DeliversObjectsOnlyAndStaysUpOnGarbage)
{
    auto socket = makeSocket();
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitForClient());
    server.sendText(0, QStringLiteral("not json at all"));
    server.sendText(0, QStringLiteral(R"([{"type":"OPEN"}])"));
    server.sendText(0, QStringLiteral(R"("OPEN")"));
    server.sendText(0, QStringLiteral("{\"type\":\"OPEN\""));
    server.sendText(0, QStringLiteral(R"({"type":"SOMETHING-ELSE"})"));
    server.sendText(0, QStringLiteral(R"({"type":"OPEN"})"));
    ASSERT_TRUE(waitUntil([&] { return messages->count() >= 2; }));
    EXPECT_EQ(messages->at(0).at(0).value<Json>(), (Json { { "type", "SOMETHING-ELSE" } }));
    EXPECT_EQ(messages->at(1).at(0).value<Json>(), (Json { { "type", "OPEN" } }));
    EXPECT_FALSE(socket->isDisconnected());
    EXPECT_EQ(disconnects->count(), 0);
}

TEST_F(SocketTest, TheServerEndingTheWebsocketIsReportedOnce)
{
    auto socket = makeSocket();
    QSignalSpy ended(socket.get(), &Socket::eventsClosed);
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitForClient());
    server.closeClient(0);
    ASSERT_TRUE(waitUntil([&] { return disconnects->count() > 0; }));
    EXPECT_TRUE(socket->isDisconnected());
    EXPECT_EQ(ended.count(), 1);
    socket->dispose();
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(disconnects->count(), 1);
    EXPECT_EQ(ended.count(), 1);
}

TEST_F(SocketTest, AnUnreachableOrUntrustedServerEndsTheStream)
{
    ScriptedSignalingServer untrusted(/*untrusted=*/true);
    ASSERT_TRUE(untrusted.isListening());
    auto options = std::make_shared<PeerOptions>(localOptions(untrusted.port()));
    Socket socket(options);
    QSignalSpy ended(&socket, &Socket::disconnected);
    socket.start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(socket.isDisconnected());
    EXPECT_EQ(ended.count(), 1);

    // Nothing listens on a port just freed.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int freePort = probe.serverPort();
    probe.close();
    Socket refused(std::make_shared<PeerOptions>(localOptions(freePort)));
    QSignalSpy refusedEnded(&refused, &Socket::disconnected);
    refused.start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return refusedEnded.count() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(refusedEnded.count(), 1);
}

// The server relays whatever anyone sends to a registered id, up to far more than any
// signalling needs. A frame over the cap is passed over unread; the websocket, and with it the
// registration, stays; the frames around it arrive in their order, a long one parsed off the
// window's thread.
TEST_F(SocketTest, AFrameOverTheCapIsDroppedUnreadAndTheSocketStays)
{
    auto socket = makeSocket();
    socket->start(QStringLiteral("a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitForClient());
    ASSERT_TRUE(
        waitUntil([&] { return server.client(0).socket->state() == QAbstractSocket::ConnectedState; }));
    // Wide: 60 KiB of keys, under the cap.
    Json wide = Json::object();
    for (int i = 0; wide.size() < 4500; ++i)
        wide[QStringLiteral("k%1").arg(i).toStdString()] = i;
    wide["type"] = "CANDIDATE";
    const QString wideText = jsonDumpString(wide);
    ASSERT_LT(wideText.size(), Socket::kMaxFrameBytes);
    server.sendText(0, QStringLiteral(R"({"type":"OPEN"})"));
    server.sendText(0,
        QStringLiteral(R"({"type":"CANDIDATE","payload":")") + QString(1'200'000, u'x')
            + QStringLiteral(R"("})"));
    server.sendText(0, wideText);
    server.sendText(0, QStringLiteral(R"({"type":"HEARTBEAT"})"));
    ASSERT_TRUE(waitUntil([&] { return messages->count() >= 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(messages->at(0).at(0).value<Json>(), (Json { { "type", "OPEN" } }));
    EXPECT_EQ(messages->at(1).at(0).value<Json>(), wide);
    EXPECT_EQ(messages->at(2).at(0).value<Json>(), (Json { { "type", "HEARTBEAT" } }));
    EXPECT_EQ(socket->droppedFrames(), 1);
    EXPECT_FALSE(socket->isDisconnected());
    EXPECT_EQ(disconnects->count(), 0);
    EXPECT_FALSE(server.client(0).closed);
    // The websocket still carries this side's messages.
    socket->send(Json { { "type", "HEARTBEAT" } });
    ASSERT_TRUE(waitUntil([&] { return !server.client(0).frames.isEmpty(); }));
}

// The server names the sender of every frame it relays. One sender sends frames at the cap (or
// of a signalling message's size) far past its budget: it loses its own frames, while another
// sender's and the server's own, sent in between, all arrive, in their order.
TEST_F(SocketTest, OneSendersFloodDropsOnlyItsOwnFrames)
{
    const struct {
        const char* name;
        qsizetype floodBytes;
        int floodFrames;
    } rows[] = {
        { "frames at the cap", Socket::kMaxFrameBytes, 64 },
        { "signalling-sized frames", 2048, 2048 },
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].name);
        auto socket = makeSocket();
        // The budgets' clock stands still: nothing refills while the flood is read, however
        // slowly this run goes, so what passes is exactly what the budget held at the start.
        socket->setBudgetClock([] { return qint64(0); });
        socket->start(QStringLiteral("a"), QStringLiteral("t1"));
        ASSERT_TRUE(waitForClient(i + 1));
        ASSERT_TRUE(
            waitUntil([&] { return server.client(i).socket->state() == QAbstractSocket::ConnectedState; }));
        const QString head = QStringLiteral(R"({"type":"CANDIDATE","src":"MW-flood","dst":"a","payload":")");
        const QString flood
            = head + QString(rows[i].floodBytes - head.size() - 2, u'x') + QStringLiteral(R"("})");
        ASSERT_EQ(flood.toUtf8().size(), rows[i].floodBytes);
        QList<Json> expected;
        for (int n = 0; n < rows[i].floodFrames; ++n) {
            server.sendText(i, flood);
            if (n % (rows[i].floodFrames / 8) != 0)
                continue;
            const Json paired { { "type", "OFFER" }, { "src", "MW-MEET-paired" }, { "dst", "a" },
                { "payload", { { "n", n } } } };
            const Json own { { "type", "OPEN" }, { "payload", { { "n", n } } } };
            server.sendText(i, QString::fromUtf8(jsonDump(paired)));
            server.sendText(i, QString::fromUtf8(jsonDump(own)));
            expected << paired << own;
        }
        QList<Json> arrived;
        int flooded = 0;
        const auto count = [&] {
            arrived.clear();
            flooded = 0;
            for (const QList<QVariant>& message : *messages) {
                const Json value = message.at(0).value<Json>();
                if (value.value("src", std::string()) == "MW-flood")
                    ++flooded;
                else
                    arrived << value;
            }
        };
        // Every frame sent is accounted for: handed on, or dropped.
        ASSERT_TRUE(waitUntil(
            [&] {
                count();
                return arrived.size() >= expected.size()
                    && flooded + socket->droppedFrames() >= rows[i].floodFrames;
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(arrived, expected);
        // What one sender may send at once, and no more.
        EXPECT_EQ(flooded, Socket::kSenders.burstBytes / rows[i].floodBytes);
        EXPECT_EQ(socket->droppedFrames(), rows[i].floodFrames - flooded);
        EXPECT_FALSE(socket->isDisconnected());
    }
}

// A server may send frames of nothing as its own (no "src"): empty, one byte, text that is no
// JSON, or empty objects, as fast as it can. Each is charged at least the least charge to the
// server's own budget where it is read, so only what that budget holds reaches the window, and
// the window takes at most kTurnFrames of them in one turn of its event loop, however many wait:
// counted by frames, not by time, so the row holds at any speed. The budgets' clock is driven.
TEST_F(SocketTest, FramesOfNothingAreTakenABoundedHandfulATurn)
{
    const struct {
        const char* name;
        QByteArray payload;
        bool delivered;
    } rows[] = {
        { "empty frames", "", false },
        { "one-byte frames", "x", false },
        { "frames that are no JSON", R"({"type":)", false },
        { "empty objects", "{}", true },
    };
    const TestCertificates::Files& files = TestCertificates::files();
    const SenderBudgets::Limits& limits = Socket::kSenders;
    // The server's own budget, at the least charge a frame.
    const qint64 burstFrames = limits.burstBytes / limits.minChargeBytes;
    const qint64 secondFrames = limits.bytesPerSecond / limits.minChargeBytes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloodingTlsServer flood(files.serverCert, files.serverKey,
            { .kind = FloodingTlsServer::Flood::Kind::Frames,
                .payload = row.payload,
                .first = FloodingTlsServer::textFrame(R"({"type":"OPEN"})") });
        ASSERT_NE(flood.port(), 0);
        auto socket = std::make_unique<Socket>(std::make_shared<PeerOptions>(localOptions(flood.port())));
        QSignalSpy rowMessages(socket.get(), &Socket::message);
        auto now = std::make_shared<std::atomic<qint64>>(0);
        socket->setBudgetClock([now] { return now->load(); });
        // Frames taken between two turns of the loop (a zero timer ticks on each).
        qint64 takenAtTick = 0;
        qint64 mostBetweenTicks = 0;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            mostBetweenTicks = std::max(mostBetweenTicks, socket->framesTaken() - takenAtTick);
            takenAtTick = socket->framesTaken();
        });
        tick.start();
        socket->start(QStringLiteral("MW-a"), QStringLiteral("t1"));
        // The standing clock's budget taken whole, and ten times that many frames dropped.
        ASSERT_TRUE(waitUntil(
            [&] {
                return socket->framesTaken() >= burstFrames && socket->droppedFrames() > 10 * burstFrames;
            },
            std::chrono::seconds(30)))
            << socket->framesTaken() << " taken, " << socket->droppedFrames() << " dropped";
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(socket->framesTaken(), burstFrames);
        // A second later, a second's worth more.
        *now += 1000;
        ASSERT_TRUE(waitUntil([&] { return socket->framesTaken() >= burstFrames + secondFrames; }));
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(socket->framesTaken(), burstFrames + secondFrames);
        // At most a turn's frames in one turn; between two ticks of the loop, at most the turns
        // run between them (the take's own timer and the tick may each fire once a pass).
        EXPECT_LE(socket->mostFramesInOneTurn(), Socket::kTurnFrames);
        EXPECT_LE(mostBetweenTicks, 2 * Socket::kTurnFrames);
        // The OPEN, and every empty object.
        EXPECT_EQ(rowMessages.count(), row.delivered ? socket->framesTaken() : 1);
        EXPECT_FALSE(socket->isDisconnected());
        tick.stop();
        socket.reset();
    }
}

// A server that sends nothing but TLS key updates that ask for one in return, and never reads:
// the TLS layer answers each on the socket's network thread, and what waits unsent is held to
// its bound there however the answers pile up (nothing of ours is read or written to look at it
// otherwise). Past the bound the websocket is dropped as a lost one, long before any heartbeat.
TEST_F(SocketTest, KeyUpdatesAloneMeetTheUnsentBound)
{
    const TestCertificates::Files& files = TestCertificates::files();
    FloodingTlsServer keyUpdates(files.serverCert, files.serverKey,
        { .kind = FloodingTlsServer::Flood::Kind::KeyUpdates,
            .pingEvery = 0,
            .first = FloodingTlsServer::textFrame(R"({"type":"OPEN"})") });
    ASSERT_NE(keyUpdates.port(), 0);
    // No heartbeat, and no stall wait, within the test: only the bound may end it.
    Socket socket(
        std::make_shared<PeerOptions>(localOptions(keyUpdates.port(), { .pingInterval = 600'000 })));
    QSignalSpy opened(&socket, &Socket::message);
    QSignalSpy ended(&socket, &Socket::disconnected);
    socket.start(QStringLiteral("MW-a"), QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }, std::chrono::seconds(60)))
        << keyUpdates.keyUpdates() << " key updates, " << socket.mostUnsentBytes() << " bytes unsent at most";
    EXPECT_EQ(opened.count(), 1);
    EXPECT_GT(keyUpdates.keyUpdates(), 0);
    EXPECT_GT(socket.mostUnsentBytes(), 0);
    // Beyond the bound, at most the answers to what one turn of the TLS layer takes in.
    EXPECT_LE(
        socket.mostUnsentBytes(), WebSocketClient::kMaxUnsentBytes + WebSocketClient::kUnsentSlackBytes);
    EXPECT_TRUE(socket.isDisconnected());
}
