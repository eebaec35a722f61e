#include "local_signaling.h"
#include "peer_rtc/socket.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <gtest/gtest.h>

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
// sender's and the server's own, sent in between, all arrive, in their order. The budget refills
// while the frames come, so what the flooding sender may get through is bounded by the time the
// run took here, measured, whatever the machine's speed.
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
        socket->start(QStringLiteral("a"), QStringLiteral("t1"));
        ASSERT_TRUE(waitForClient(i + 1));
        ASSERT_TRUE(
            waitUntil([&] { return server.client(i).socket->state() == QAbstractSocket::ConnectedState; }));
        const QString head = QStringLiteral(R"({"type":"CANDIDATE","src":"MW-flood","dst":"a","payload":")");
        const QString flood
            = head + QString(rows[i].floodBytes - head.size() - 2, u'x') + QStringLiteral(R"("})");
        ASSERT_EQ(flood.toUtf8().size(), rows[i].floodBytes);
        QList<Json> expected;
        // From before the first frame to the moment every flood frame was delivered or dropped:
        // no charge to the budget falls outside it.
        QElapsedTimer flooding;
        flooding.start();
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
        // Frames taken within the budget may still be parsed in the background when the last
        // one was dropped: the wait is for every frame to be accounted for, not for a pause.
        ASSERT_TRUE(waitUntil(
            [&] {
                count();
                return arrived.size() >= expected.size()
                    && flooded + socket->droppedFrames() >= rows[i].floodFrames;
            },
            std::chrono::seconds(60)))
            << flooded << " delivered, " << socket->droppedFrames() << " dropped";
        const qint64 tookMs = flooding.elapsed();
        pumpEvents(std::chrono::milliseconds(50));
        count();
        EXPECT_EQ(arrived, expected);
        // What one sender may send at once, and what its budget refilled while this run lasted.
        const qsizetype allowed
            = Socket::kSenders.burstBytes + (Socket::kSenders.bytesPerSecond * tookMs + 999) / 1000;
        EXPECT_LE(qsizetype(flooded) * rows[i].floodBytes, allowed) << tookMs << " ms";
        EXPECT_EQ(socket->droppedFrames(), rows[i].floodFrames - flooded);
        EXPECT_FALSE(socket->isDisconnected());
    }
}
