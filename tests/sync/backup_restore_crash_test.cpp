#include "backup_fixture.h"

#include "sync/backup_table_copy.h"

#include <QCoreApplication>
#include <QProcess>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

// A restore cut short by a killed process must leave the old or the new data, never a mix,
// and a sound file. The test runs the restore in a child copy of this test program and kills
// it with SIGKILL.

namespace {

const char* kChildMode = "MORROWICK_CRASH_CHILD";

int g_progressCalls = 0;

// Parks the copy inside its transaction, after it has written a good share of rows.
int stallInsideTransaction(void* handle)
{
    if (!sqlite3_get_autocommit(static_cast<sqlite3*>(handle)) && ++g_progressCalls > 40) {
        std::puts("mid");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}

// Started only by the tests below, in a process of its own.
TEST(BackupRestoreCrashChild, RestoresUntilKilled)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child of the crash tests";
    const QString livePath = qEnvironmentVariable("MORROWICK_CRASH_DB");
    const QString a = qEnvironmentVariable("MORROWICK_CRASH_A");
    const QString b = qEnvironmentVariable("MORROWICK_CRASH_B");
    auto db = await(Database::open(livePath));
    if (mode == QLatin1String("mid")) {
        // A small page cache makes the copy spill uncommitted pages into the log file.
        await(db->execute(QStringLiteral("PRAGMA cache_size=16")));
        await(db->run([a](SqlExecutor& sql) {
            sqlite3_progress_handler(sql.handle(), 1000, &stallInsideTransaction, sql.handle());
            BackupTableCopy::restoreFrom(sql, a);
        }));
        return;
    }
    auto prefs
        = SharedPreferences::open(QFileInfo(livePath).absoluteDir().filePath(QStringLiteral("prefs.json")));
    KillerFileStore log;
    BackupService service(db, prefs, QStringLiteral("child"), std::make_shared<DbLock>(),
        std::make_shared<PlatformDbSnapshotAdapter>(), &log);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        await(service.restore(a));
        await(service.restore(b));
    }
}

class BackupRestoreCrashTest : public BackupFixture {
protected:
    void SetUp() override
    {
        BackupFixture::SetUp();
        livePath = db->path();
        fillConversation(db, QStringLiteral("O"), 3000);
        db.reset(); // the child owns the file from here on
        service.reset();
        pathA = home.filePath(QStringLiteral("a.db"));
        pathB = home.filePath(QStringLiteral("b.db"));
        makeAppDatabase(pathA, QStringLiteral("A"), 4000);
        makeAppDatabase(pathB, QStringLiteral("B"), 5000);
    }

    // Starts the child, waits for `line` on its output, lets it run `after` more, kills it.
    void runAndKill(const QString& mode, const QByteArray& line, std::chrono::milliseconds after)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildMode), mode);
        env.insert(QStringLiteral("MORROWICK_CRASH_DB"), livePath);
        env.insert(QStringLiteral("MORROWICK_CRASH_A"), pathA);
        env.insert(QStringLiteral("MORROWICK_CRASH_B"), pathB);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=BackupRestoreCrashChild.*") });
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        const bool seen = waitUntil(
            [&] {
                output += child.readAllStandardOutput();
                return output.contains(line + '\n');
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(seen) << output.toStdString();
        if (after.count() > 0)
            pumpEvents(after);
        child.kill(); // SIGKILL: no clean-up of any kind
        ASSERT_TRUE(child.waitForFinished());
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    }

    // The file is sound and holds exactly one of the three complete states.
    QString stateAfterCrash()
    {
        auto reopened = await(Database::open(livePath));
        const SqlRows check = await(reopened->rawQuery(QStringLiteral("PRAGMA integrity_check")));
        EXPECT_EQ(check.size(), 1);
        EXPECT_EQ(check.first().value(QStringLiteral("integrity_check")).toString(), QStringLiteral("ok"));
        const SqlRows conversations
            = await(reopened->rawQuery(QStringLiteral("SELECT id FROM conversations")));
        EXPECT_EQ(conversations.size(), 1);
        const QString tag = conversations.value(0).value(QStringLiteral("id")).toString().mid(5);
        const SqlRows counts = await(reopened->rawQuery(
            QStringLiteral(
                "SELECT COUNT(*) AS n, SUM(content LIKE ? || '-%') AS own, SUM(conversation_id = ?) AS conv "
                "FROM chat_messages"),
            { tag, QStringLiteral("conv-") + tag }));
        const qint64 n = counts.first().value(QStringLiteral("n")).toLongLong();
        EXPECT_EQ(counts.first().value(QStringLiteral("own")).toLongLong(), n)
            << "messages of one state only";
        EXPECT_EQ(counts.first().value(QStringLiteral("conv")).toLongLong(), n);
        const qint64 expected = tag == QLatin1String("O") ? 3000 : tag == QLatin1String("A") ? 4000 : 5000;
        EXPECT_EQ(n, expected) << tag.toStdString();
        return tag;
    }

    QString livePath;
    QString pathA;
    QString pathB;
};

TEST_F(BackupRestoreCrashTest, KilledHalfWayThroughTheCopyLeavesTheOldData)
{
    runAndKill(QStringLiteral("mid"), "mid", std::chrono::milliseconds(0));
    EXPECT_TRUE(QFileInfo(livePath + QStringLiteral("-wal")).size() > 0)
        << "the copy had written uncommitted pages when it was killed";
    EXPECT_EQ(stateAfterCrash(), QStringLiteral("O"));
}

TEST_F(BackupRestoreCrashTest, KilledAtAnyMomentOfRepeatedRestoresLeavesOneWholeState)
{
    for (const int ms : { 15, 60, 140, 230 }) {
        SCOPED_TRACE(ms);
        runAndKill(QStringLiteral("loop"), "ready", std::chrono::milliseconds(ms));
        stateAfterCrash();
    }
}

} // namespace
