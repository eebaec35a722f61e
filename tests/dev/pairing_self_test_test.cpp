/*
 * Runs the built program in its pairing self-test mode as a separate process and judges it by exit
 * code, log file and console output. A helper prepares the settings, an old log and the
 * environment, waits for the program to end and returns what it left behind; a second helper turns
 * the log into plain messages. One test has a local signalling server running, another points at a
 * port where nothing listens, and both expect exit code zero. The preparation must be complete
 * before the process starts.
 */
#include "dev/pairing_self_test.h"
#include "support/peer_server_process.h"
#include "support/test_certificates.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// The real program with MORROWICK_SELFTEST=pair, its signalling settings pointed at `port` on
// 127.0.0.1 and its temporary folder inside the test's home.
struct SelfTestRun {
    // Stays at -1 when the program crashes, so the checks for zero fail in that case.
    int exitCode = -1;
    QString log;
    QString output;
};

// Uses EXPECT and not ASSERT, because the fatal macros return without a value and so cannot stand
// in a function that returns one.
SelfTestRun runSelfTest(int port)
{
    SelfTestRun run;
    const QDir home(TestHomeListener::home());
    const QString temp = home.filePath(QStringLiteral("tmp"));
    // QFile does not create folders, so the old log below could not be written without this.
    home.mkpath(QStringLiteral("tmp"));
    QFile prefs(home.filePath(QStringLiteral("preferences.json")));
    EXPECT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(QStringLiteral(R"({"morrowick.signaling.host":"127.0.0.1","morrowick.signaling.port":%1,)"
                               R"("morrowick.signaling.key":"morrowick-test","morrowick.stun.hosts":[]})")
                    .arg(port)
                    .toUtf8());
    // Closing flushes the buffered text, so the program finds complete settings.
    prefs.close();
    const QString logPath = temp + QStringLiteral("/morrowick_pairing_selftest.log");
    // An old log is put in place first, so that the test can tell whether a run replaces the file
    // or appends to it.
    QFile stale(logPath);
    EXPECT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("left by an earlier run\n");
    stale.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORROWICK_SELFTEST"), QStringLiteral("pair"));
    env.insert(QStringLiteral("MORROWICK_HOME"), home.path());
    env.insert(QStringLiteral("MORROWICK_EXTRA_CA"), TestCertificates::files().caCert);
    // QDir::tempPath() follows TMPDIR on Unix, which is what makes the program write its log to
    // logPath.
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Joins standard error to standard output, so a failed check can print both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QDir(qEnvironmentVariable("MORROWICK_BIN_DIR")).filePath(QStringLiteral("morrowick")), {});
    EXPECT_TRUE(process.waitForFinished(180'000));
    run.output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly))
        run.log = QString::fromUtf8(log.readAll());
    return run;
}

// Drops the tag and the time from each entry: `[SELFTEST] 10:00:00 probe => ok` gives `probe =>
// ok`, as the message starts at the third field. A line without the tag is joined to the message
// before it, and one that comes before the first entry is reported as a failure.
QStringList messages(const QString& log)
{
    QStringList out;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "[SELFTEST] <time> <message>"; a message with line breaks goes on over several lines.
        if (line.startsWith(QStringLiteral("[SELFTEST] ")))
            out << line.section(QLatin1Char(' '), 2);
        else if (!out.isEmpty())
            out.last() += QLatin1Char('\n') + line;
        else
            ADD_FAILURE() << line.toStdString();
    }
    return out;
}

} // namespace

TEST(PairingSelfTest, LogsInThePerUserTemporaryFolder)
{
    EXPECT_EQ(PairingSelfTest::logFilePath(),
        QDir::toNativeSeparators(QDir::tempPath()) + QDir::separator() + "morrowick_pairing_selftest.log");
}

TEST(PairingSelfTest, RunsAgainstTheLocalServerAndExitsZero)
{
    TestCertificates::trust();
    PeerServerProcess server;
    ASSERT_TRUE(server.start());
    const SelfTestRun run = runSelfTest(server.port());
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_FALSE(run.log.contains("earlier run"));
    const QStringList lines = messages(run.log);
    // The rejection is an expected step of a good run: the code entered belongs to no peer on this
    // server.
    const QString channelError
        = "state => PairingRejected 配对通道错误：Could not connect to peer MW-PAIR-000000";
    // Whole messages are compared, so the space at the end of the generated-code entry counts.
    for (const QString& expected : { QString("probing signaling"), QString("probe => ok"),
             QString("generateCode"), QString("state => PairingCodeGenerated "),
             QString("enterCode (creates RTCPeerConnection)"), channelError, QString("done, no crash") })
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << run.log.toStdString();
    EXPECT_EQ(lines.last(), "done, no crash");
    EXPECT_TRUE(run.output.contains("[SELFTEST] ")) << "also on standard output";
}

TEST(PairingSelfTest, WithoutAServerLogsTheReasonsAndStillExitsZero)
{
    TestCertificates::trust();
    // Listening without a port number lets the system pick a free one. Closing the socket again
    // leaves a port that should refuse connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Has to be read before close(), since serverPort() gives 0 once the server no longer listens.
    const int port = closed.serverPort();
    closed.close();
    const SelfTestRun run = runSelfTest(port);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QStringList lines = messages(run.log);
    const QString unreachable = QStringLiteral("无法连接配对服务器（127.0.0.1:%1）：").arg(port);
    // Protects the index and the call to last() below.
    ASSERT_GE(lines.size(), 3);
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(lines[1].startsWith("probe => " + unreachable)) << run.log.toStdString();
    // Counts the pairing states alone, as the probe's own entry starts with different words.
    EXPECT_EQ(run.log.count("state => PairingRejected " + unreachable), 2) << run.log.toStdString();
    EXPECT_EQ(lines.last(), "done, no crash");
}
