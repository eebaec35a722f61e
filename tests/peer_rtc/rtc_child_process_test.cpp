#include "peer_rtc/rtc_data_channel.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "platform/extra_ca_certificates.h"
#include "rtc_pair_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <optional>

// Peers in child processes of this test program: each child is this program run with the
// filter below and its part in the environment. They meet through the npm signalling server
// that the parent started, and report what happens as lines on standard output.

using namespace peer_rtc;

namespace {

const char kRoleVariable[] = "MORROWICK_RTC_CHILD";
// The child's heartbeat period in milliseconds, when not the tests' own.
const char kHeartbeatVariable[] = "MORROWICK_RTC_HEARTBEAT_MS";

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString bigText()
{
    return QString(150 * 1024, QLatin1Char('k'));
}

// One child peer and what it printed.
class ChildPeer {
public:
    // `dial` is the id to dial, or empty to wait for a connection. `heartbeat`: the child's
    // heartbeat period, when not the tests' own.
    ChildPeer(int port, const QString& id, const QString& dial,
        std::optional<std::chrono::milliseconds> heartbeat = std::nullopt)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (heartbeat)
            env.insert(QString::fromLatin1(kHeartbeatVariable), QString::number(heartbeat->count()));
        env.insert(QString::fromLatin1(kRoleVariable),
            dial.isEmpty() ? QStringLiteral("answer") : QStringLiteral("dial"));
        env.insert(QStringLiteral("MORROWICK_RTC_PORT"), QString::number(port));
        env.insert(QStringLiteral("MORROWICK_RTC_ID"), id);
        env.insert(QStringLiteral("MORROWICK_RTC_DIAL"), dial);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=RtcChild.Run") });
    }
    ~ChildPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool printed(const QString& line)
    {
        output += QString::fromUtf8(process.readAllStandardOutput());
        return output.split(QLatin1Char('\n')).contains(line);
    }

    QProcess process;
    QString output;
};

} // namespace

// The child's side. Skipped when this program runs as the test suite.
TEST(RtcChild, Run)
{
    const QString role = qEnvironmentVariable(kRoleVariable);
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as a child of the WebRTC child-process tests";
    ExtraCaCertificates::install();
    const QString id = qEnvironmentVariable("MORROWICK_RTC_ID");
    RtcSettings settings = testRtcSettings();
    if (qEnvironmentVariableIsSet(kHeartbeatVariable))
        settings.heartbeatInterval
            = std::chrono::milliseconds(qEnvironmentVariableIntValue(kHeartbeatVariable));
    Peer peer(id, localOptions(qEnvironmentVariableIntValue("MORROWICK_RTC_PORT")),
        std::make_shared<RtcConnectionFactory>(settings));
    std::shared_ptr<DataConnection> connection;
    bool ended = false;
    int received = 0;
    const auto attach = [&](std::shared_ptr<DataConnection> c) {
        connection = c;
        DataConnection* raw = c.get();
        const auto greet = [raw, id] {
            say(QStringLiteral("OPEN"));
            raw->send(Json { { "type", "hello" }, { "from", id }, { "text", "你好，来自子进程" } });
            raw->send(Json { { "type", "big" }, { "text", bigText() } });
        };
        QObject::connect(raw, &DataConnection::open, greet);
        if (raw->isOpen())
            greet();
        QObject::connect(raw, &DataConnection::data, [&](const Json& value) {
            if (value.value("type", "") == "hello")
                say(QStringLiteral("GOT hello %1 %2")
                        .arg(fromStd(value.value("from", "")), fromStd(value.value("text", ""))));
            else if (value.value("type", "") == "big")
                say(value.value("text", "").size() == std::size_t(bigText().size())
                        ? QStringLiteral("GOT big 1")
                        : QStringLiteral("GOT big 0"));
            if (++received == 2)
                say(QStringLiteral("DONE"));
        });
        QObject::connect(raw, &BaseConnection::close, [] { say(QStringLiteral("CLOSED")); });
        QObject::connect(raw, &BaseConnection::eventsClosed, [&] { ended = true; });
    };
    QObject::connect(&peer, &Peer::error, [](const QString& e) { say(QStringLiteral("ERROR ") + e); });
    QObject::connect(&peer, &Peer::connection, attach);
    QObject::connect(&peer, &Peer::open, [&] {
        say(QStringLiteral("REGISTERED"));
        if (role == QLatin1String("dial"))
            attach(peer.connect(qEnvironmentVariable("MORROWICK_RTC_DIAL")));
    });
    // The parent ends this process; a child left alone stops by itself.
    waitUntil([&] { return ended; }, std::chrono::seconds(60));
}

class RtcChildProcessTest : public RtcPairTest { };

TEST_F(RtcChildProcessTest, TwoChildProcessesTalkBothWays)
{
    ChildPeer answering(server.port(), QStringLiteral("child-b"), QString());
    ASSERT_TRUE(
        waitUntil([&] { return answering.printed(QStringLiteral("REGISTERED")); }, std::chrono::seconds(30)))
        << answering.output.toStdString();
    ChildPeer dialling(server.port(), QStringLiteral("child-a"), QStringLiteral("child-b"));
    ASSERT_TRUE(waitUntil(
        [&] { return dialling.printed(QStringLiteral("DONE")) & answering.printed(QStringLiteral("DONE")); },
        std::chrono::seconds(40)))
        << "A:\n"
        << dialling.output.toStdString() << "B:\n"
        << answering.output.toStdString();
    EXPECT_TRUE(dialling.printed(QStringLiteral("GOT hello child-b 你好，来自子进程")));
    EXPECT_TRUE(answering.printed(QStringLiteral("GOT hello child-a 你好，来自子进程")));
    EXPECT_TRUE(dialling.printed(QStringLiteral("GOT big 1")));
    EXPECT_TRUE(answering.printed(QStringLiteral("GOT big 1")));
    EXPECT_FALSE(dialling.output.contains(QStringLiteral("ERROR")));
    EXPECT_FALSE(answering.output.contains(QStringLiteral("ERROR")));
}

// A killed peer never closes its channel and webrtcbin keeps the connection "connected"; the
// heartbeat notices the silence and the connection closes as if the channel had: "close", then
// its events end. No ICE failure is involved. The silence counts from the channel's opening, so
// a peer killed before its first heartbeat went out is caught the same way.
TEST_F(RtcChildProcessTest, AKilledChildIsCaughtByTheHeartbeat)
{
    struct Case {
        const char* name;
        // The child's heartbeat period, when not the tests' own.
        std::optional<std::chrono::milliseconds> childHeartbeat;
        // How long the child lives on once its messages came.
        std::chrono::milliseconds livesOn;
    };
    const Case cases[] = {
        { "killed after its heartbeats came in", std::nullopt, testRtcSettings().heartbeatInterval * 3 },
        { "killed before its first heartbeat", std::chrono::minutes(10), std::chrono::milliseconds(0) },
    };
    openPeer(a, QStringLiteral("parent-a"));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString childId = QStringLiteral("child-k%1").arg(++round);
        ChildPeer child(server.port(), childId, QString(), c.childHeartbeat);
        ASSERT_TRUE(
            waitUntil([&] { return child.printed(QStringLiteral("REGISTERED")); }, std::chrono::seconds(30)))
            << child.output.toStdString();
        std::shared_ptr<DataConnection> connection = a.peer->connect(childId);
        ConnectionLog log(connection);
        ASSERT_TRUE(waitUntil([&] { return log.data.size() == 2; }, std::chrono::seconds(30)))
            << child.output.toStdString();
        pumpEvents(c.livesOn);
        ASSERT_TRUE(connection->isOpen());
        EXPECT_TRUE(connection->heardLately());

        child.process.kill();
        ASSERT_TRUE(child.process.waitForFinished(10000));
        // No longer heard from, then given up.
        ASSERT_TRUE(waitUntil([&] { return !connection->heardLately(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(waitUntil([&] { return connection->isDisposed(); }, std::chrono::seconds(30)));
        EXPECT_EQ(log.events,
            (QStringList { QStringLiteral("open"), QStringLiteral("close"), QStringLiteral("ended") }));
        EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('|')).toStdString();
    }
}

// A send blocked on a full association whose other end was killed (so nothing ever drains it)
// used to hold the pipeline's state change for ever; ending such connections again and again
// must finish every time.
TEST_F(RtcChildProcessTest, TeardownAfterTheReceiverWasKilledMidTransferNeverHangs)
{
    openPeer(a, QStringLiteral("parent-t"));
    const QByteArray frame
        = jsonDump(Json { { "type", "snapshot_chunk" }, { "data", std::string(32768, 'Q') } });
    for (int round = 0; round < 2; ++round) {
        const QString childId = QStringLiteral("child-t%1").arg(round);
        ChildPeer child(server.port(), childId, QString());
        ASSERT_TRUE(
            waitUntil([&] { return child.printed(QStringLiteral("REGISTERED")); }, std::chrono::seconds(30)));
        std::shared_ptr<DataConnection> connection = a.peer->connect(childId);
        ConnectionLog log(connection);
        ASSERT_TRUE(waitUntil([&] { return log.data.size() == 2; }, std::chrono::seconds(30)));
        auto* rtc = dynamic_cast<RtcDataConnection*>(connection.get());
        ASSERT_TRUE(rtc && rtc->peerConnection() && rtc->peerConnection()->dataChannels().size() == 1);
        RtcDataChannel* raw = rtc->peerConnection()->dataChannels().first();
        child.process.kill();
        ASSERT_TRUE(child.process.waitForFinished(10000));
        // Far more than the association can hold, with nobody left to take it.
        for (int i = 0; i < 1000; ++i)
            raw->sendText(frame);
        connection->dispose();
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(15))) << "round " << round;
    }
}
