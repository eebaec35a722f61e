#include "peer_fixture.h"
#include "peer_rtc/channel_frames.h"
#include "peer_rtc/rtc_data_channel.h"

#include <QElapsedTimer>
#include <QRegularExpression>

using namespace peer_rtc;

// The connection's own share of the contract, played through the recording transport.
class DataConnectionTest : public ScriptedPeerTest {
protected:
    void SetUp() override
    {
        ScriptedPeerTest::SetUp();
        makePeer();
        connection
            = std::dynamic_pointer_cast<RecordingDataConnection>(peer->connect(QStringLiteral("peer-b")));
        ASSERT_TRUE(connection);
        connectionErrors = std::make_unique<QSignalSpy>(connection.get(), &BaseConnection::error);
        closes = std::make_unique<QSignalSpy>(connection.get(), &BaseConnection::close);
    }

    std::shared_ptr<RecordingDataConnection> connection;
    std::unique_ptr<QSignalSpy> connectionErrors;
    std::unique_ptr<QSignalSpy> closes;
};

TEST_F(DataConnectionTest, AnOutgoingConnectionNamesItselfAndDefaultsItsFields)
{
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^dc_[a-z0-9]{5}$")).match(connection->connectionId()).hasMatch());
    EXPECT_EQ(connection->label(), connection->connectionId());
    EXPECT_FALSE(connection->reliable());
    EXPECT_EQ(connection->serialization(), SerializationType::JSON);
    EXPECT_FALSE(connection->metadata());
    EXPECT_FALSE(connection->options());
    EXPECT_EQ(connection->type(), ConnectionType::Data);
    EXPECT_EQ(peer->getConnection(QStringLiteral("peer-b"), connection->connectionId()), connection);
}

TEST_F(DataConnectionTest, SendsJsonOnlyWhenOpen)
{
    await(connection->send(Json { { "type", "hello" } }));
    ASSERT_EQ(connectionErrors->count(), 1);
    EXPECT_EQ(connectionErrors->at(0).at(0).toString(),
        QStringLiteral(
            "Connection is not open. You should listen for the `open` event before sending messages."));
    EXPECT_TRUE(connection->written.isEmpty());

    auto opened = connection->onOpen();
    connection->simulateOpen();
    EXPECT_TRUE(connection->isOpen());
    EXPECT_TRUE(opened->hasNext());
    await(connection->send(Json { { "type", "hello" }, { "n", 1 } }));
    EXPECT_EQ(connection->written, QByteArrayList { R"({"type":"hello","n":1})" });
    EXPECT_EQ(connectionErrors->count(), 1);
}

TEST_F(DataConnectionTest, DeliversJsonTextAndDropsTheRest)
{
    auto data = connection->onData();
    connection->simulateText(R"({"type":"confirm"})");
    connection->simulateText("not json");
    connection->simulateText("[1,2]");
    ASSERT_EQ(data->pendingCount(), 2u);
    EXPECT_EQ(data->takeNext(), (Json { { "type", "confirm" } }));
    EXPECT_EQ(data->takeNext(), Json::array({ 1, 2 }));
}

TEST_F(DataConnectionTest, AClosedChannelReportsCloseThenDisposes)
{
    auto closed = connection->onClose();
    connection->simulateOpen();
    connection->simulateClose();
    EXPECT_EQ(closes->count(), 1);
    EXPECT_TRUE(closed->hasNext());
    EXPECT_TRUE(closed->isEnded());
    EXPECT_TRUE(connection->isDisposed());
    EXPECT_FALSE(connection->isOpen());
    EXPECT_EQ(connection->releases, 1);
}

TEST_F(DataConnectionTest, DisposeEndsTheEventsOnceWithoutClose)
{
    auto data = connection->onData();
    QSignalSpy ended(connection.get(), &BaseConnection::eventsClosed);
    connection->simulateOpen();
    connection->dispose();
    connection->dispose();
    EXPECT_EQ(closes->count(), 0);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(connection->releases, 1);
    EXPECT_TRUE(data->isEnded());
    EXPECT_FALSE(connection->isOpen());
    connection->closeRequest(); // disposed: no "close"
    EXPECT_EQ(closes->count(), 0);
    EXPECT_TRUE(connection->onOpen()->isEnded()); // a subscription made afterwards ends at once
    // An ended connection leaves the registry.
    EXPECT_FALSE(peer->getConnection(QStringLiteral("peer-b"), connection->connectionId()));
}

TEST_F(DataConnectionTest, NextEventWaitsForTheItemOrTheEnd)
{
    auto data = connection->onData();
    QTimer::singleShot(0, connection.get(), [c = connection.get()] { c->simulateText(R"({"n":1})"); });
    const auto first = await(nextEvent(data, std::chrono::seconds(5)));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Json { { "n", 1 } }));
    QTimer::singleShot(0, connection.get(), [c = connection.get()] { c->dispose(); });
    EXPECT_FALSE(await(nextEvent(data, std::chrono::seconds(5))));
}

// A long message is parsed off the window's thread: it is not there yet when the frame has been
// handed over, and the short ones after it wait for it. Fragments join into one message in the
// same order.
TEST_F(DataConnectionTest, MessagesKeepTheirOrderAndLongOnesAreParsedOffTheWindow)
{
    auto data = connection->onData();
    Json wide = Json::object();
    for (int i = 0; i < 5000; ++i)
        wide["k" + std::to_string(i)] = i;
    const QByteArray wideText = jsonDump(wide);
    const QByteArray fragmented
        = jsonDump(Json { { "type", "killer" }, { "log", std::string(150 * 1024, 'l') } });
    connection->simulateText(R"({"n":1})");
    EXPECT_EQ(data->pendingCount(), 1u);
    connection->simulateText(wideText);
    connection->simulateText(R"({"n":2})");
    for (const QByteArray& frame : ChannelFrames::split(fragmented, 5, RtcDataChannel::maxMessageBytes))
        connection->simulateText(frame);
    connection->simulateText(ChannelFrames::heartbeat());
    connection->simulateText(R"({"n":3})");
    EXPECT_EQ(data->pendingCount(), 1u);
    ASSERT_TRUE(waitUntil([&] { return data->pendingCount() == 5u; }, std::chrono::seconds(30)));
    EXPECT_EQ(data->takeNext(), (Json { { "n", 1 } }));
    EXPECT_EQ(data->takeNext(), wide);
    EXPECT_EQ(data->takeNext(), (Json { { "n", 2 } }));
    EXPECT_EQ(data->takeNext(), jsonParse(fragmented));
    EXPECT_EQ(data->takeNext(), (Json { { "n", 3 } }));
    EXPECT_EQ(connectionErrors->count(), 0);
}

// Until its owner says the other end proved itself, a connection reads no more than its budget:
// a message over the cap and whatever goes past the bytes of a second are dropped unread.
// Afterwards the rate is the channel's. Messages keep their order, so once a closing message has
// come, everything sent before it has been delivered or dropped: no step waits on the clock for
// that, however slowly the messages are parsed.
TEST_F(DataConnectionTest, BeforeTheProofAMessageBudgetHolds)
{
    auto data = connection->onData();
    connection->setInboundLimits(DataConnection::kUnprovenInbound);
    const InboundLimits limits = DataConnection::kUnprovenInbound;
    const auto text = [](int n, qsizetype bytes) {
        return jsonDump(Json { { "n", n }, { "s", std::string(std::size_t(bytes), 's') } });
    };
    // The numbers delivered up to and with `closing`.
    const auto takeUntil = [&](int closing) {
        QList<int> taken;
        EXPECT_TRUE(waitUntil(
            [&] {
                while (data->hasNext())
                    taken.append(data->takeNext().value("n", 0));
                return !taken.isEmpty() && taken.last() == closing;
            },
            std::chrono::minutes(5)));
        return taken;
    };
    connection->simulateText(text(1, 100));
    connection->simulateText(text(2, limits.maxTextBytes));
    connection->simulateText(text(3, 100));
    EXPECT_EQ(takeUntil(3), (QList<int> { 1, 3 }));

    // A second's worth, and more at once: no second admits more than the budget, however long
    // the sending takes here. The closing message comes in a second of its own.
    pumpEvents(std::chrono::milliseconds(1100));
    const qsizetype piece = 40 * 1024;
    const int sent = int(2 * limits.maxBytesPerSecond / piece);
    QElapsedTimer sending;
    sending.start();
    for (int i = 0; i < sent; ++i)
        connection->simulateText(text(100 + i, piece));
    const qint64 seconds = 1 + sending.elapsed() / 1000;
    pumpEvents(std::chrono::milliseconds(1100));
    connection->simulateText(text(999, 100));
    const QList<int> burst = takeUntil(999);
    const qsizetype taken = burst.size() - 1;
    EXPECT_GT(taken, 0);
    EXPECT_LE(taken * piece, seconds * limits.maxBytesPerSecond);
    if (seconds == 1)
        EXPECT_LT(taken, sent);

    // Proven: all of it, in order.
    connection->setInboundLimits(DataConnection::kProvenInbound);
    QList<int> expected;
    for (int i = 0; i < sent; ++i) {
        connection->simulateText(text(200 + i, piece));
        expected.append(200 + i);
    }
    connection->simulateText(text(998, 100));
    expected.append(998);
    EXPECT_EQ(takeUntil(998), expected);
}
