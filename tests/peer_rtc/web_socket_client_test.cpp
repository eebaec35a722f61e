#include "local_signaling.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/web_socket_client.h"
#include "peer_rtc/web_socket_frame_reader.h"
#include "raw_web_socket_server.h"
#include "recording_connection_factory.h"
#include "support/flooding_tls_server.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace peer_rtc;
using namespace std::chrono_literals;

namespace {

constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kContinuation = 0x0;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;

// A client of the raw server with everything it reports recorded.
class WebSocketClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // To the raw server unless another port is given.
    void start(qsizetype cap = 64 * 1024, quint16 port = 0)
    {
        client = std::make_unique<WebSocketClient>(cap);
        QObject::connect(client.get(), &WebSocketClient::textMessage, client.get(),
            [this](const QByteArray& text) { texts << text; });
        QObject::connect(client.get(), &WebSocketClient::messageDropped, client.get(),
            [this](qint64 bytes) { dropped << bytes; });
        QObject::connect(client.get(), &WebSocketClient::connected, client.get(), [this] { ++connects; });
        QObject::connect(client.get(), &WebSocketClient::disconnected, client.get(), [this] { ++ends; });
        client->open(QUrl(QStringLiteral("wss://127.0.0.1:%1/peerjs?key=k&id=MW-PAIR-1&token=t&version=1")
                              .arg(port ? port : server.serverPort())));
    }

    // Opens and waits until both ends are through the handshake.
    void open(qsizetype cap = 64 * 1024)
    {
        start(cap);
        ASSERT_TRUE(waitUntil([&] { return connects == 1; }));
        ASSERT_EQ(server.clientCount(), 1);
    }

    RawWebSocketServer::Client& peer() { return server.client(0); }

    RawWebSocketServer server;
    std::unique_ptr<WebSocketClient> client;
    QList<QByteArray> texts;
    QList<qint64> dropped;
    int connects = 0;
    int ends = 0;
};

} // namespace

TEST_F(WebSocketClientTest, TheRequestCarriesAFreshKeyAndTheAnswerMustAcceptIt)
{
    open();
    const QByteArray request = peer().request;
    EXPECT_TRUE(request.startsWith("GET /peerjs?key=k&id=MW-PAIR-1&token=t&version=1 HTTP/1.1\r\n"))
        << request.toStdString();
    EXPECT_EQ(server.requestHeader(0, "Upgrade"), "websocket");
    EXPECT_EQ(server.requestHeader(0, "Connection"), "Upgrade");
    EXPECT_EQ(server.requestHeader(0, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(server.requestHeader(0, "Host"), "127.0.0.1:" + QByteArray::number(server.serverPort()));
    const QByteArray key = server.requestHeader(0, "Sec-WebSocket-Key");
    EXPECT_EQ(QByteArray::fromBase64(key).size(), 16);
    EXPECT_TRUE(client->isOpen());

    // Each handshake draws its own key.
    RawWebSocketServer other;
    WebSocketClient second(1024);
    second.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(other.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return other.clientCount() == 1 && other.client(0).answered; }));
    EXPECT_NE(other.requestHeader(0, "Sec-WebSocket-Key"), key);
}

TEST_F(WebSocketClientTest, AnAnswerThatDoesNotMatchTheRequestEndsTheConnection)
{
    const struct {
        const char* name;
        QByteArray answer;
    } cases[] = {
        { "not switching", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" },
        { "wrong accept",
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" },
        { "no upgrade", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n" },
        { "endless headers", "HTTP/1.1 101 Switching Protocols\r\n" + QByteArray(20000, 'x') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connects = 0;
        ends = 0;
        server.answer = c.answer;
        start();
        ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 10s));
        EXPECT_EQ(connects, 0);
        EXPECT_FALSE(client->isOpen());
        EXPECT_FALSE(client->sendText("{}"));
    }
}

// Every frame the client writes is masked with a fresh key and carries its length in the
// shortest of the three forms that holds it.
TEST_F(WebSocketClientTest, OutgoingTextsAreMaskedSingleFramesOfEveryLength)
{
    open();
    const QList<qsizetype> lengths { 0, 1, 125, 126, 65535, 65536, 300000 };
    QList<QByteArray> sent;
    for (const qsizetype length : lengths) {
        QByteArray text(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            text[i] = char('a' + (i * 7 + length) % 26);
        sent << text;
        EXPECT_TRUE(client->sendText(text));
    }
    ASSERT_TRUE(waitUntil([&] { return peer().frames.size() == lengths.size(); }, 10s));
    QSet<QByteArray> masks;
    for (qsizetype i = 0; i < lengths.size(); ++i) {
        const RawWebSocketServer::ClientFrame& frame = peer().frames[i];
        EXPECT_TRUE(frame.fin);
        EXPECT_EQ(frame.opcode, kText);
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.payload, sent[i]) << lengths[i];
        masks.insert(frame.mask);
    }
    EXPECT_GE(masks.size(), lengths.size() - 1);
}

// A message in several frames with pings between them arrives once, whole; each ping is answered
// with its own payload, a pong from the server is nobody's business, and frames may be cut
// anywhere on the way.
TEST_F(WebSocketClientTest, FragmentsJoinAroundPingsWhereverTheBytesAreCut)
{
    open();
    const QByteArray stream = RawWebSocketServer::frame(kText, R"({"type":)", false)
        + RawWebSocketServer::frame(kPing, "p-1")
        + RawWebSocketServer::frame(kContinuation, R"("OFFER",)", false)
        + RawWebSocketServer::frame(kPong, "unasked") + RawWebSocketServer::frame(kPing, "p-2")
        + RawWebSocketServer::frame(kContinuation, R"("src":"中"})")
        + RawWebSocketServer::frame(kText, "second");
    // One byte at a time: headers, lengths and payloads are each cut through.
    for (const char byte : stream) {
        server.write(0, QByteArray(1, byte));
        peer().socket->flush();
    }
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 2; }, 10s));
    EXPECT_EQ(texts, (QList<QByteArray> { R"({"type":"OFFER","src":"中"})", "second" }));
    ASSERT_TRUE(waitUntil([&] { return peer().frames.size() == 2; }));
    EXPECT_EQ(peer().frames[0].opcode, kPong);
    EXPECT_EQ(peer().frames[0].payload, "p-1");
    EXPECT_EQ(peer().frames[1].payload, "p-2");
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_TRUE(client->isOpen());
}

// What the client writes waits unsent within its bound whatever the server sends, and whether
// or not it reads. While anything of ours waits, a ping only replaces the one owed: however fast
// a server pings, what waits grows by one pong's payload at most. A server that stops reading is
// left as a lost connection, once nothing it was sent has been taken for the write stall, or at
// the bound; and a close ends within the close wait however full the buffers are.
TEST_F(WebSocketClientTest, WhatWaitsUnsentStaysWithinItsBound)
{
    enum class Load { Pings, Texts, Heartbeats, Close };
    const struct {
        const char* name;
        bool serverReads;
        // The connection between the two ends is filled with texts of ours first, until more than
        // this waits on the client's side.
        bool filled;
        Load load;
        qint64 fillTo = 0;
    } rows[] = {
        { "pings, read", true, false, Load::Pings },
        { "pings, never read", false, true, Load::Pings },
        { "our own texts, never read", false, false, Load::Texts },
        // A few bytes at a time, as often as the signalling socket's heartbeat against its stall:
        // each is encrypted at once, which is no sign that the server reads.
        { "our own heartbeats, never read", false, true, Load::Heartbeats, 256 * 1024 },
        { "a close, never read", false, true, Load::Close },
    };
    const QByteArray text(64 * 1024, 't');
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        ends = 0;
        start();
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() == i + 1 && client->isOpen(); }));
        // Only the close wait may end the row of the close.
        client->setWriteStallMs(row.load == Load::Close ? 60'000 : 500);
        if (!row.serverReads)
            server.stopReading(i);
        qint64 mostUnsent = 0;
        if (row.filled || row.load == Load::Texts) {
            // 64 KiB at a time until something waits on the client's side (the kernel's buffers
            // between the two ends are full), or, for the row of the texts, until it refuses.
            for (int n = 0; n < 2000 && ends == 0; ++n) {
                if (!client->sendText(text))
                    break;
                pumpEvents(1ms);
                mostUnsent = std::max(mostUnsent, client->unsentBytes());
                if (row.load != Load::Texts && mostUnsent > row.fillTo)
                    break;
            }
            ASSERT_GT(mostUnsent, 0);
        }
        const qint64 filled = mostUnsent;
        QByteArray lastPing;
        if (row.load == Load::Pings) {
            // 20 MiB of pings, each with its own payload, as fast as the client reads.
            const int pings = row.serverReads ? 4096 : 160 * 1024;
            for (int sent = 0; sent < pings && ends == 0; sent += 512) {
                QByteArray chunk;
                for (int n = sent; n < sent + 512; ++n) {
                    lastPing = QByteArray::number(n).leftJustified(125, '.');
                    chunk += RawWebSocketServer::frame(kPing, lastPing);
                }
                server.write(i, chunk);
                waitUntil([&] {
                    mostUnsent = std::max(mostUnsent, client->unsentBytes());
                    return server.unsentTo(i) == 0 || ends > 0;
                });
            }
            // Our own bytes, one pong written (its frame and TLS record, under 256 bytes) that the
            // network has not yet taken, and at most one owed behind it: whatever the pings, a
            // constant.
            EXPECT_LE(mostUnsent, filled + 2 * 256);
        }
        if (row.load == Load::Heartbeats) {
            // Ten stall waits' worth of them, at a tenth of the wait apart: the connection is left
            // while they still go.
            for (int n = 0; n < 100 && ends == 0; ++n) {
                client->sendText(R"({"type":"HEARTBEAT"})");
                pumpEvents(50ms);
                mostUnsent = std::max(mostUnsent, client->unsentBytes());
            }
            EXPECT_EQ(ends, 1);
        }
        if (row.load == Load::Close)
            server.write(i, RawWebSocketServer::frame(kClose, QByteArray("\x03\xe8", 2)));
        EXPECT_LE(mostUnsent, WebSocketClient::kMaxUnsentBytes);
        if (row.serverReads) {
            // The latest ping answered, last; none twice.
            ASSERT_TRUE(waitUntil([&] {
                return !server.client(i).frames.isEmpty()
                    && server.client(i).frames.last().payload == lastPing;
            }));
            EXPECT_LE(server.client(i).frames.size(), 4096);
            for (const RawWebSocketServer::ClientFrame& frame : server.client(i).frames)
                EXPECT_EQ(frame.opcode, kPong);
            EXPECT_TRUE(client->isOpen());
            EXPECT_EQ(ends, 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 10s));
            EXPECT_FALSE(client->isOpen());
            EXPECT_FALSE(client->sendText("late"));
            EXPECT_EQ(client->unsentBytes(), 0);
        }
    }
}

// The TLS layer answers a key update that asks for one with a record of its own, written beneath
// this client's frames: a server that sends such updates and never reads meets the same bound,
// and the connection is left, though the client itself writes nothing. With no frame at all
// among the updates nothing is ever read, and the bound is still held: it is looked at while
// anything waits unsent, not only at our own reads and writes.
TEST_F(WebSocketClientTest, WhatTheTlsLayerWritesInAnswerStaysWithinTheBound)
{
    const struct {
        const char* name;
        int pingEvery;
    } rows[] = {
        { "a ping every 16 updates", 16 },
        { "key updates only", 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TestCertificates::Files& files = TestCertificates::files();
        FloodingTlsServer keyUpdates(files.serverCert, files.serverKey,
            { .kind = FloodingTlsServer::Flood::Kind::KeyUpdates, .pingEvery = row.pingEvery });
        ASSERT_NE(keyUpdates.port(), 0);
        connects = 0;
        ends = 0;
        start(64 * 1024, quint16(keyUpdates.port()));
        qint64 mostChecked = 0;
        client->setUnsentWatcher([&](qint64 bytes) { mostChecked = std::max(mostChecked, bytes); });
        // Only the bound may end it.
        client->setWriteStallMs(600'000);
        ASSERT_TRUE(waitUntil([&] { return connects == 1; }));
        qint64 mostUnsent = 0;
        waitUntil(
            [&] {
                mostUnsent = std::max(mostUnsent, client->unsentBytes());
                return ends > 0;
            },
            60s);
        EXPECT_EQ(ends, 1) << keyUpdates.keyUpdates() << " key updates, " << mostUnsent << " bytes unsent";
        // Checked before each read and while anything waits: beyond the bound, at most the answers
        // to what one turn of the TLS layer takes in.
        EXPECT_LE(mostUnsent, WebSocketClient::kMaxUnsentBytes + WebSocketClient::kUnsentSlackBytes);
        EXPECT_LE(mostChecked, WebSocketClient::kMaxUnsentBytes + WebSocketClient::kUnsentSlackBytes);
        EXPECT_GT(mostChecked, 0);
        EXPECT_GT(keyUpdates.keyUpdates(), 0);
    }
}

// A server that pings and stops reading loses the registration it holds, never this device's
// memory: its websocket is left as a lost one, and the Peer registers its id again at once with
// the same token, telling nobody.
TEST_F(WebSocketClientTest, APeerWhoseServerStopsReadingRegistersAgain)
{
    peer_rtc::PeerOptionArgs args;
    args.pingInterval = 100;
    peer_rtc::Peer peer(QStringLiteral("MW-dev-a"), localOptions(int(server.serverPort()), args),
        std::make_shared<RecordingConnectionFactory>());
    QSignalSpy opens(&peer, &peer_rtc::Peer::open);
    QSignalSpy errors(&peer, &peer_rtc::Peer::error);
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 1 && server.client(0).answered; }));
    server.write(0, RawWebSocketServer::frame(kText, R"({"type":"OPEN"})"));
    ASSERT_TRUE(waitUntil([&] { return opens.count() == 1; }));

    server.stopReading(0);
    // Pings, and this device's own signalling (heartbeats, and candidates of 60 KiB here), until
    // the server holds more than it takes.
    QByteArray pings;
    for (int n = 0; n < 512; ++n)
        pings += RawWebSocketServer::frame(kPing, QByteArray::number(n).leftJustified(125, '.'));
    const Json candidate { { "type", "CANDIDATE" }, { "payload", std::string(60 * 1024, 'c') },
        { "dst", "MW-dev-b" } };
    for (int n = 0; n < 2000 && server.clientCount() == 1; ++n) {
        server.write(0, pings);
        peer.socket().send(candidate);
        pumpEvents(1ms);
    }
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 2 && server.client(1).answered; }, 10s));
    EXPECT_EQ(server.client(1).request.split('\r').first(), server.client(0).request.split('\r').first());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(peer.isDisconnected());
    EXPECT_EQ(peer.id(), QStringLiteral("MW-dev-a"));
    // Its heartbeats go out on the new websocket.
    ASSERT_TRUE(waitUntil([&] { return !server.client(1).frames.isEmpty(); }));
    EXPECT_EQ(server.client(1).frames.first().payload, R"({"type":"HEARTBEAT"})");
}

// Past its cap a message is passed over as it streams in (one long frame, or short frames that
// add up), and so is any binary message; the websocket stays and the next text arrives.
TEST_F(WebSocketClientTest, OversizedAndBinaryMessagesArePassedOverAndTheConnectionStays)
{
    open(/*cap=*/4096);
    server.write(0, RawWebSocketServer::frame(kText, QByteArray(5 * 1024 * 1024, 'w')));
    server.write(0,
        RawWebSocketServer::frame(kText, QByteArray(3000, 'a'), false)
            + RawWebSocketServer::frame(kContinuation, QByteArray(3000, 'b'), false)
            + RawWebSocketServer::frame(kPing, "mid") + RawWebSocketServer::frame(kContinuation, "c"));
    server.write(0, RawWebSocketServer::frame(kBinary, QByteArray(10, '\x01')));
    server.write(0, RawWebSocketServer::frame(kText, QByteArray(4096, 'k')));
    server.write(0, RawWebSocketServer::frame(kText, R"({"type":"after"})"));
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 2; }, 20s));
    EXPECT_EQ(texts, (QList<QByteArray> { QByteArray(4096, 'k'), R"({"type":"after"})" }));
    EXPECT_EQ(dropped, (QList<qint64> { 5 * 1024 * 1024, 6001, 10 }));
    EXPECT_TRUE(client->isOpen());
    EXPECT_EQ(ends, 0);
    // The ping inside the passed-over message was still answered.
    ASSERT_TRUE(waitUntil([&] { return !peer().frames.isEmpty(); }));
    EXPECT_EQ(peer().frames[0].payload, "mid");
}

// The server's close is answered with its own code and ends the connection once; our own close
// goes out as 1000 and ends it when the server answers.
TEST_F(WebSocketClientTest, ClosesAreAnsweredAndEndTheConnectionOnce)
{
    open();
    server.write(0, RawWebSocketServer::frame(kClose, QByteArray("\x03\xe9going away", 12)));
    server.write(0, RawWebSocketServer::frame(kText, "after the close"));
    ASSERT_TRUE(waitUntil([&] { return !peer().frames.isEmpty(); }));
    EXPECT_EQ(peer().frames[0].opcode, kClose);
    EXPECT_EQ(peer().frames[0].payload, QByteArray("\x03\xe9", 2));
    server.closeClient(0);
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }));
    pumpEvents(100ms);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(texts.isEmpty());

    RawWebSocketServer other;
    WebSocketClient second(1024);
    int secondEnds = 0;
    QObject::connect(&second, &WebSocketClient::disconnected, &second, [&] { ++secondEnds; });
    second.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(other.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return second.isOpen(); }));
    second.close();
    EXPECT_FALSE(second.sendText("late"));
    ASSERT_TRUE(waitUntil([&] { return !other.client(0).frames.isEmpty(); }));
    EXPECT_EQ(other.client(0).frames[0].opcode, kClose);
    EXPECT_EQ(other.client(0).frames[0].payload, QByteArray("\x03\xe8", 2));
    other.write(0, RawWebSocketServer::frame(kClose, QByteArray("\x03\xe8", 2)));
    ASSERT_TRUE(waitUntil([&] { return secondEnds == 1; }));
    EXPECT_EQ(other.client(0).frames.size(), 1);
}

// Framing only a broken server would send ends the connection with 1002.
TEST_F(WebSocketClientTest, FramesNoServerMaySendEndTheConnection)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        // A text frame of "ab" with the mask bit and key "\x01\x02\x03\x04".
        { "masked", QByteArray::fromHex("8182010203046162") },
        { "reserved bit", QByteArray("\xC1\x01x", 3) },
        { "long control frame", RawWebSocketServer::frame(kPing, QByteArray(126, 'p')) },
        { "fragmented control frame", RawWebSocketServer::frame(kPing, "p", false) },
        { "continuation first", RawWebSocketServer::frame(kContinuation, "x") },
        { "text inside a message",
            RawWebSocketServer::frame(kText, "a", false) + RawWebSocketServer::frame(kText, "b") },
        { "unknown opcode", RawWebSocketServer::frame(0x3, "x") },
        { "length past 63 bits", QByteArray("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10) },
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        ends = 0;
        texts.clear();
        start();
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() == i + 1 && client->isOpen(); }));
        server.write(i, cases[i].bytes);
        ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 10s));
        EXPECT_TRUE(texts.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !server.client(i).frames.isEmpty(); }));
        EXPECT_EQ(server.client(i).frames[0].opcode, kClose);
        EXPECT_EQ(server.client(i).frames[0].payload, QByteArray("\x03\xea", 2));
    }
}

// However long a frame says it is, the reader holds no more of it than the cap: a frame that
// announces a terabyte is read chunk by chunk and passed over.
TEST(WebSocketFrameReaderTest, APassedOverMessageIsCountedNeverKept)
{
    WebSocketFrameReader reader(1024);
    QList<WebSocketFrameReader::Event> events;
    const QByteArray header = RawWebSocketServer::header(kText, quint64(1) << 40);
    reader.feed(header.constData(), header.size(), events);
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        reader.feed(chunk.constData(), chunk.size(), events);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(reader.isDone());

    WebSocketFrameReader exact(5);
    const QByteArray both
        = RawWebSocketServer::frame(kText, "12345") + RawWebSocketServer::frame(kText, "123456");
    exact.feed(both.constData(), both.size(), events);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].kind, WebSocketFrameReader::Event::Kind::Text);
    EXPECT_EQ(events[0].payload, "12345");
    EXPECT_EQ(events[1].kind, WebSocketFrameReader::Event::Kind::Dropped);
    EXPECT_EQ(events[1].size, 6);
}

// A continuation frame's declared length is weighed against the room the held fragment leaves,
// whatever the length: near the 64-bit limit it is passed over as it streams (never kept), and
// past 63 bits it ends the reading; up to the room left it is kept and joined.
TEST(WebSocketFrameReaderTest, AContinuationIsWeighedAgainstTheRoomLeft)
{
    constexpr qsizetype kCap = 1024;
    constexpr qsizetype kHeld = 10;
    enum class Outcome { Joined, PassedOver, Broken };
    const struct {
        const char* name;
        quint64 length;
        Outcome outcome;
    } rows[] = {
        { "exactly the room left", quint64(kCap - kHeld), Outcome::Joined },
        { "one past the room left", quint64(kCap - kHeld + 1), Outcome::PassedOver },
        { "2^63 - 1", 0x7FFF'FFFF'FFFF'FFFFull, Outcome::PassedOver },
        { "2^63 - 1 - held", 0x7FFF'FFFF'FFFF'FFFFull - kHeld, Outcome::PassedOver },
        { "2^63 - cap", 0x8000'0000'0000'0000ull - kCap, Outcome::PassedOver },
        { "2^63", 0x8000'0000'0000'0000ull, Outcome::Broken },
        { "2^64 - 1", 0xFFFF'FFFF'FFFF'FFFFull, Outcome::Broken },
        { "2^64 - held", 0xFFFF'FFFF'FFFF'FFFFull - kHeld + 1, Outcome::Broken },
    };
    const QByteArray chunk(256 * 1024, 'x');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WebSocketFrameReader reader(kCap);
        QList<WebSocketFrameReader::Event> events;
        const QByteArray first = RawWebSocketServer::frame(kText, QByteArray(kHeld, 'h'), /*fin=*/false);
        reader.feed(first.constData(), first.size(), events);
        ASSERT_EQ(reader.heldBytes(), kHeld);
        const QByteArray header = RawWebSocketServer::header(kContinuation, row.length);
        reader.feed(header.constData(), header.size(), events);
        // At most the frame's own length, four times over: never more is held than the cap.
        const qsizetype sent = qsizetype(std::min<quint64>(row.length, 4 * chunk.size()));
        for (qsizetype at = 0; at < sent; at += chunk.size()) {
            const qsizetype take = std::min<qsizetype>(chunk.size(), sent - at);
            reader.feed(chunk.constData(), take, events);
            EXPECT_LE(reader.heldBytes(), kCap);
        }
        switch (row.outcome) {
        case Outcome::Joined:
            ASSERT_EQ(events.size(), 1);
            EXPECT_EQ(events[0].kind, WebSocketFrameReader::Event::Kind::Text);
            EXPECT_EQ(events[0].payload.size(), kCap);
            EXPECT_FALSE(reader.isDone());
            break;
        case Outcome::PassedOver:
            EXPECT_EQ(reader.heldBytes(), 0);
            EXPECT_FALSE(reader.isDone());
            if (row.length == quint64(sent)) {
                ASSERT_EQ(events.size(), 1);
                EXPECT_EQ(events[0].kind, WebSocketFrameReader::Event::Kind::Dropped);
                EXPECT_EQ(events[0].size, kHeld + sent);
            } else {
                EXPECT_TRUE(events.isEmpty());
            }
            break;
        case Outcome::Broken:
            ASSERT_EQ(events.size(), 1);
            EXPECT_EQ(events[0].kind, WebSocketFrameReader::Event::Kind::ProtocolError);
            EXPECT_TRUE(reader.isDone());
            EXPECT_EQ(reader.heldBytes(), 0);
            break;
        }
    }
}
