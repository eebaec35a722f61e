#include "crash_safety/crash_fixtures.h"
#include "crash_safety/crash_run.h"

#include "base/clock.h"
#include "base/json.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

// Kills a child copy of this program (SIGKILL) at random points of an operation on the app's
// database and checks what a restart would find: a sound file, and the operation either not
// done, done, or (for the two that work row by row) done for some rows, each row whole.
//
// Each kill comes at a random share of the operation's duration, measured on an uncut run
// that also gives the state after it. A failure names its seed; MORROWICK_CRASH_SEED=<seed>
// replays the same kill points (MORROWICK_CRASH_KILLS=<n> kills n times instead, for a longer
// hunt by hand). Each operation prints its figures as it ends.

namespace {

using namespace crash;
using std::chrono::microseconds;

// The first kill of each operation is followed by a run to the end on what it left.
constexpr int kResumed = 1;

int killCount()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("MORROWICK_CRASH_KILLS", &ok);
    return ok && given > 0 ? given : 5;
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = QDir(TestHomeListener::home());
        // Fixtures carry times of their own; the few taken from the clock must match the child's.
        Clock::setInstance(std::make_shared<ManualClock>(kNowMs));
        pristine = Root { home.filePath(QStringLiteral("pristine")) };
        inputs = Inputs { home.filePath(QStringLiteral("inputs")) };
        QDir().mkpath(inputs.path);
        seed = baseSeed();
    }

    // Runs the operation once to its end on a copy of the pristine root: the states before
    // and after it, and how long it took.
    void measure(const QString& op)
    {
        before = readState(pristine.database(), pristine.path);
        const Root root { home.filePath(QStringLiteral("reference")) };
        copyTree(pristine.path, root.path);
        const ChildRun run = runChild(op, root, inputs, std::nullopt);
        ASSERT_TRUE(run.reachedGo && run.finished && !run.failed) << run.output.toStdString();
        duration = run.goToDone;
        after = readState(root.database(), root.path);
        ASSERT_EQ(integrityOf(root.database()), QStringLiteral("ok"));
        // A backup leaves the data as it was and writes one file.
        if (op == QLatin1String("backup"))
            ASSERT_EQ(backupCount(root), 1);
        else
            ASSERT_FALSE(before == after) << "the operation changed nothing";
    }

    // Kills the operation killCount() times, each on a fresh copy of the pristine root, and runs
    // `check` over what each kill left; it names what it found, for the summary line.
    void killRepeatedly(const QString& op, const std::function<QString(const Root&)>& check)
    {
        measure(op);
        if (HasFatalFailure())
            return;
        int cut = 0;
        QStringList found;
        microseconds startUp { 0 };
        const int kills = killCount();
        for (int i = 0; i < kills; ++i) {
            const double fraction = killFraction(seed, op, i);
            const microseconds delay(qint64(fraction * double(duration.count())));
            SCOPED_TRACE(QStringLiteral("replay with %1=%2: %3 kill %4 at %5 µs of %6 µs")
                             .arg(QString::fromLatin1(kSeedVariable))
                             .arg(seed)
                             .arg(op)
                             .arg(i)
                             .arg(delay.count())
                             .arg(duration.count())
                             .toStdString());
            const Root root { home.filePath(QStringLiteral("run-%1").arg(i)) };
            copyTree(pristine.path, root.path);
            const ChildRun run = runChild(op, root, inputs, delay);
            startUp += run.startToGo;
            ASSERT_TRUE(run.reachedGo) << run.output.toStdString();
            EXPECT_FALSE(run.failed) << run.output.toStdString();
            if (!run.finished)
                ++cut;
            EXPECT_EQ(integrityOf(root.database()), QStringLiteral("ok"));
            found << check(root);
            if (i < kResumed)
                expectResumes(op, root);
            if (!HasFailure())
                QDir(root.path).removeRecursively();
        }
        std::printf("%s: %d kills (%d before the end: %s), run %.1f ms, child start-up %.1f ms, seed %llu\n",
            qPrintable(op), kills, cut, qPrintable(found.join(QStringLiteral(", "))),
            double(duration.count()) / 1000.0, double(startUp.count()) / 1000.0 / kills,
            static_cast<unsigned long long>(seed));
    }

    // Running the operation again after the crash ends where an uncut run ends: nothing left
    // behind (a half copy, a stale partial file, a half merge) stands in its way.
    void expectResumes(const QString& op, const Root& root)
    {
        const ChildRun again = runChild(op, root, inputs, std::nullopt);
        EXPECT_TRUE(again.finished && !again.failed)
            << "run again after the crash: " << again.output.toStdString();
        EXPECT_EQ(integrityOf(root.database()), QStringLiteral("ok"));
        EXPECT_TRUE(readState(root.database(), root.path) == after) << "run again after the crash, "
                                                                    << "the data differs from an uncut run's";
    }

    // The database holds wholly the state before or wholly the state after; which one.
    QString expectWhole(const Root& root)
    {
        const DbState state = readState(root.database(), root.path);
        if (state == before)
            return QStringLiteral("before");
        if (state == after)
            return QStringLiteral("after");
        const RowMix mix = compareRows(state, before, after);
        ADD_FAILURE() << "a mix of the states before and after: " << mix.oldRows << " rows as before, "
                      << mix.newRows << " as after, " << mix.tornCount << " neither; "
                      << mix.torn.join(QStringLiteral("; ")).toStdString();
        return {};
    }

    // Every row is as before or as after, none torn; names how many of each.
    QString expectRowsWhole(const Root& root)
    {
        const RowMix mix = compareRows(readState(root.database(), root.path), before, after);
        EXPECT_EQ(mix.tornCount, 0) << mix.torn.join(QStringLiteral("; ")).toStdString();
        return QStringLiteral("%1 new").arg(mix.newRows);
    }

    // Every file under a backup's final name is a sound, complete copy of the state before.
    // Copies cut short may only lie under their partial name, which the backup list ignores.
    void expectBackupsWhole(const Root& root)
    {
        QDirIterator it(root.backups(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            if (!name.endsWith(QLatin1String(".db"))) {
                EXPECT_TRUE(name.contains(QLatin1String(".db.part"))) << name.toStdString();
                continue;
            }
            EXPECT_EQ(integrityOf(path), QStringLiteral("ok")) << name.toStdString();
            EXPECT_TRUE(readState(path, root.path) == before) << name.toStdString() << " is not a whole copy";
        }
    }

    static int backupCount(const Root& root)
    {
        return int(QDir(root.backups()).entryList({ QStringLiteral("*.db") }, QDir::Files).size());
    }

    QDir home;
    Root pristine;
    Inputs inputs;
    quint64 seed = 0;
    DbState before;
    DbState after;
    microseconds duration { 0 };
};

TEST_F(CrashSafetyTest, SnapshotMergeKeepsEveryRowWhole)
{
    writeMergeFixture(pristine, inputs);
    killRepeatedly(QStringLiteral("merge"), [this](const Root& root) { return expectRowsWhole(root); });
}

TEST_F(CrashSafetyTest, ImportKeepsEveryRowWholeAndItsBackupComplete)
{
    writeImportFixture(pristine, inputs);
    killRepeatedly(QStringLiteral("import"), [this](const Root& root) {
        const QString rows = expectRowsWhole(root);
        expectBackupsWhole(root);
        return rows;
    });
}

TEST_F(CrashSafetyTest, BackupIsWrittenWholeOrNotAtAll)
{
    writeBackupFixture(pristine);
    killRepeatedly(QStringLiteral("backup"), [this](const Root& root) {
        EXPECT_EQ(expectWhole(root), QStringLiteral("before"));
        EXPECT_LE(backupCount(root), 1);
        expectBackupsWhole(root);
        return QStringLiteral("%1 backup").arg(backupCount(root));
    });
}

TEST_F(CrashSafetyTest, RestoreReplacesTheDataWholeOrNotAtAll)
{
    writeRestoreFixture(pristine, inputs);
    killRepeatedly(QStringLiteral("restore"), [this](const Root& root) {
        const QString state = expectWhole(root);
        expectBackupsWhole(root);
        // Data restored without its safety copy could not be undone.
        if (state == QLatin1String("after")) {
            EXPECT_EQ(backupCount(root), 1);
        }
        // The deletion log is emptied in the preferences afterwards: still one readable file.
        QFile prefs(root.preferences());
        if (prefs.open(QIODevice::ReadOnly)) {
            const Json parsed = Json::parse(prefs.readAll().toStdString(), nullptr, false);
            EXPECT_TRUE(parsed.is_object()) << "preferences torn";
        }
        return state;
    });
}

TEST_F(CrashSafetyTest, WizardSessionImportsWholeOrNotAtAll)
{
    writeWizardFixture(pristine, inputs);
    killRepeatedly(QStringLiteral("wizard"), [this](const Root& root) {
        const QString state = expectWhole(root);
        expectBackupsWhole(root);
        // Uploaded files are stored by content: any file under its final name is complete.
        QDirIterator it(root.attachments(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            if (info.fileName().contains(QLatin1String(".part-")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << info.fileName().toStdString();
                continue;
            }
            EXPECT_EQ(QString::fromLatin1(
                          QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()),
                info.completeBaseName())
                << info.fileName().toStdString() << " is cut short";
        }
        return state;
    });
}

} // namespace
