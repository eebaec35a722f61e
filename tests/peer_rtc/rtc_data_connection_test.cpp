#include "peer_rtc/channel_frames.h"
#include "peer_rtc/fragment_joiner.h"
#include "peer_rtc/rtc_data_channel.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "rtc_pair_fixture.h"

#include <QRegularExpression>

using namespace peer_rtc;

namespace {

QString repeated(const QString& piece, int length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

RtcDataChannel* onlyChannel(const std::shared_ptr<DataConnection>& connection)
{
    RtcDataConnection* c = dynamic_cast<RtcDataConnection*>(connection.get());
    if (!c || !c->peerConnection() || c->peerConnection()->dataChannels().size() != 1)
        return nullptr;
    return c->peerConnection()->dataChannels().first();
}

} // namespace

TEST_F(RtcPairTest, TheDiallerMakesTheOnlyChannelAndBothEndsOpen)
{
    Link link = openPair();
    ASSERT_TRUE(link.answerer);

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^dc_[a-z0-9]{5}$"))
                    .match(link.dialler->connectionId())
                    .hasMatch());
    EXPECT_EQ(link.answerer->connectionId(), link.dialler->connectionId());
    // The offer named the channel after the connection and asked for nothing but JSON.
    EXPECT_EQ(link.answerer->label(), link.dialler->connectionId());
    EXPECT_FALSE(link.answerer->reliable());
    EXPECT_EQ(link.answerer->serialization(), SerializationType::JSON);
    EXPECT_FALSE(link.answerer->metadata().has_value());
    // The answering side uses the channel the dialler announced and makes none of its own.
    for (const auto& side : { link.dialler, link.answerer }) {
        RtcDataChannel* channel = onlyChannel(side);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->label(), QStringLiteral("data"));
    }
    EXPECT_EQ(link.dialled->events, QStringList { QStringLiteral("open") });
    EXPECT_TRUE(a.errors.isEmpty());
    EXPECT_TRUE(b.errors.isEmpty());
}

// Short and Chinese, one frame's worth, and a deletion-log-sized message that the channel cannot
// carry in one piece: each arrives whole, once, both ways, and nothing else arrives (the
// heartbeats and fragments stay out of sight).
TEST_F(RtcPairTest, MessagesOfEverySizeArriveWholeBothWays)
{
    Link link = openPair();
    ASSERT_TRUE(link.answerer);

    const QList<Json> messages {
        Json { { "type", "hello" }, { "name", "书房的电脑 \"主机\" \\ 🙂" } },
        Json { { "type", "chunk" }, { "text", repeated(QStringLiteral("同步数据abc\n"), 33 * 1024) } },
        Json { { "type", "killer" },
            { "log", repeated(QStringLiteral("{\"id\":\"会话-1\",\"t\":1}\t"), 150 * 1024) } },
    };
    for (const Json& message : messages) {
        await(link.dialler->send(message));
        await(link.answerer->send(message));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return link.answered->data.size() == messages.size()
                && link.dialled->data.size() == messages.size();
        },
        std::chrono::seconds(20)));
    // Heartbeats run every 200 ms: give a few the chance to show up where they must not.
    pumpEvents(std::chrono::milliseconds(600));
    EXPECT_EQ(link.answered->data, messages);
    EXPECT_EQ(link.dialled->data, messages);
    EXPECT_TRUE(link.dialled->errors.isEmpty());
    EXPECT_TRUE(link.answered->errors.isEmpty());
}

TEST_F(RtcPairTest, SendingBeforeOpenReportsAnErrorAndSendsNothing)
{
    openPeer(a, QStringLiteral("rtc-a"));
    openPeer(b, QStringLiteral("rtc-b"));
    std::shared_ptr<DataConnection> early = a.peer->connect(QStringLiteral("rtc-b"));
    ConnectionLog log(early);
    await(early->send(Json { { "type", "too-early" } }));
    EXPECT_EQ(log.errors, QStringList { DataConnection::notOpenText() });

    ASSERT_TRUE(waitUntil([&] { return !b.incoming.isEmpty() && early->isOpen() && b.incoming[0]->isOpen(); },
        std::chrono::seconds(10)));
    ConnectionLog answered(b.incoming[0]);
    await(early->send(Json { { "type", "in-time" } }));
    ASSERT_TRUE(waitUntil([&] { return !answered.data.isEmpty(); }));
    EXPECT_EQ(answered.data, (QList<Json> { Json { { "type", "in-time" } } }));
}

// The server's EXPIRE fails the dial itself: the connection hears why, closes and ends; the Peer
// reports nothing of it and stays registered.
TEST_F(RtcPairTest, DiallingAnAbsentIdFailsThatDial)
{
    openPeer(a, QStringLiteral("rtc-a"));
    const std::shared_ptr<DataConnection> dial = a.peer->connect(QStringLiteral("rtc-nobody"));
    ConnectionLog log(dial);
    ASSERT_TRUE(waitUntil([&] { return dial->isDisposed(); }, std::chrono::seconds(15)));
    EXPECT_EQ(log.errors, QStringList { QStringLiteral("Could not connect to peer rtc-nobody") });
    EXPECT_EQ(log.events, (QStringList { "error", "close", "ended" }));
    EXPECT_TRUE(a.errors.isEmpty()) << a.errors.join('|').toStdString();
    EXPECT_TRUE(a.peer->connectionPeerIds().isEmpty());
    EXPECT_FALSE(a.peer->isDisconnected());
}

// Ending a connection here ends its events without "close"; the other side hears the channel
// close and reports "close" before its events end.
TEST_F(RtcPairTest, ALocalDisposeIsSilentWhileTheOtherSideSeesClose)
{
    Link link = openPair();
    ASSERT_TRUE(link.answerer);

    link.dialler->dispose();
    EXPECT_EQ(link.dialled->events, (QStringList { QStringLiteral("open"), QStringLiteral("ended") }));
    EXPECT_FALSE(link.dialler->isOpen());
    ASSERT_TRUE(waitUntil([&] { return link.answerer->isDisposed(); }, std::chrono::seconds(10)));
    // (The answering end may have reported its own opening after the log began.)
    link.answered->events.removeAll(QStringLiteral("open"));
    EXPECT_EQ(link.answered->events, (QStringList { QStringLiteral("close"), QStringLiteral("ended") }));
    EXPECT_TRUE(a.errors.isEmpty());
    EXPECT_TRUE(b.errors.isEmpty());
}

// A binary frame (as another implementation may send) is "binary", never "data"; text that is
// not JSON is dropped and the channel stays open.
TEST_F(RtcPairTest, BinaryAndNonJsonFramesNeverBecomeData)
{
    Link link = openPair();
    ASSERT_TRUE(link.answerer);
    RtcDataChannel* raw = onlyChannel(link.dialler);
    ASSERT_NE(raw, nullptr);

    raw->sendBytes(QByteArray("\x00\x01{\"type\":\"x\"}", 14));
    raw->sendText("not json {");
    raw->sendText(R"({"type":"after"})");
    ASSERT_TRUE(waitUntil([&] { return !link.answered->data.isEmpty(); }));
    EXPECT_EQ(link.answered->binary, (QList<QByteArray> { QByteArray("\x00\x01{\"type\":\"x\"}", 14) }));
    EXPECT_EQ(link.answered->data, (QList<Json> { Json { { "type", "after" } } }));
    EXPECT_TRUE(link.answerer->isOpen());
}

// Over the longest message this program sends a message is refused by the sender; fragments
// that join to more than the receiver takes are dropped by it with an error, and the channel
// carries on.
TEST_F(RtcPairTest, MessagesOverTheJoinedLimitAreDroppedWithAnError)
{
    Link link = openPair();
    ASSERT_TRUE(link.answerer);

    const QByteArray longest
        = jsonDump(Json { { "log", std::string(FragmentJoiner::maxProvenJoinedBytes + 10, 'x') } });
    await(link.dialler->send(jsonParse(longest)));
    EXPECT_EQ(link.dialled->errors.size(), 1);

    // A receiver that takes 1 MiB in one message, as one that has not proved itself.
    link.answerer->setInboundLimits({ .maxTextBytes = FragmentJoiner::maxJoinedBytes,
        .maxPendingBytes = 64 * 1024 * 1024,
        .maxBytesPerSecond = 0 });
    const QByteArray huge
        = jsonDump(Json { { "log", std::string(FragmentJoiner::maxJoinedBytes + 10, 'x') } });

    RtcDataChannel* raw = onlyChannel(link.dialler);
    ASSERT_NE(raw, nullptr);
    for (const QByteArray& frame : ChannelFrames::split(huge, 77, RtcDataChannel::maxMessageBytes))
        raw->sendText(frame);
    await(link.dialler->send(Json { { "type", "after" } }));
    ASSERT_TRUE(waitUntil([&] { return !link.answered->data.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(link.answered->data, (QList<Json> { Json { { "type", "after" } } }));
    EXPECT_EQ(link.answered->errors.size(), 1);
    EXPECT_TRUE(link.answerer->isOpen());
}

// Ending connections while a transfer keeps the channel full must never hang a teardown: once
// the receiving end is gone nothing drains, and a send blocked on the full association used to
// hold the sender's state change for ever.
TEST_F(RtcPairTest, RepeatedTeardownInTheMiddleOfATransferNeverHangs)
{
    openPeer(a, QStringLiteral("rtc-a"));
    openPeer(b, QStringLiteral("rtc-b"));
    const QByteArray frame
        = jsonDump(Json { { "type", "snapshot_chunk" }, { "data", std::string(32768, 'Q') } });
    for (int round = 0; round < 4; ++round) {
        Link link = connectPair();
        ASSERT_TRUE(link.answerer);
        const bool diallerSends = round % 2 == 0;
        const std::shared_ptr<DataConnection>& sender = diallerSends ? link.dialler : link.answerer;
        const std::shared_ptr<DataConnection>& receiver = diallerSends ? link.answerer : link.dialler;
        ConnectionLog* received = diallerSends ? link.answered.get() : link.dialled.get();
        // Hand the channel far more than it can take at once, bypassing the flow control.
        RtcDataChannel* raw = onlyChannel(sender);
        ASSERT_NE(raw, nullptr);
        for (int i = 0; i < 1000; ++i)
            raw->sendText(frame);
        ASSERT_TRUE(waitUntil([&] { return received->data.size() >= 5; }, std::chrono::seconds(10)));
        receiver->dispose();
        sender->dispose();
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(15))) << "round " << round;
    }
}
