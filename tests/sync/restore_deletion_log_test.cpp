#include "backup_fixture.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/restore_marker.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "sync/backup_error.h"
#include "sync/killer_replay_service.h"

#include <QCoreApplication>
#include <QProcess>

#include <sqlite3.h>

#include <cstdlib>

// The log that goes with restored data is in place before the restore counts as done: a log
// that cannot be saved fails the restore, and a process that dies anywhere around the commit
// starts again with the log that goes with the data it holds. The crashes are real: the
// restore runs in a child copy of this test program, which ends itself at once, without any
// clean-up, inside SQLite's own hooks just before or just after the commit.

namespace {

const char* kChildMode = "MORROWICK_RESTORE_LOG_CHILD";
constexpr int kDiedExitCode = 77;
constexpr int kRestoredMessages = 300;

// Rows the restore writes before it commits; far more than anything else in the child writes.
int g_baseChanges = 0;

bool isTheRestore(sqlite3* handle)
{
    return sqlite3_total_changes(handle) - g_baseChanges >= kRestoredMessages;
}

int dieBeforeCommit(void* handle)
{
    if (isTheRestore(static_cast<sqlite3*>(handle)))
        std::_Exit(kDiedExitCode);
    return 0;
}

int dieAfterCommit(void*, sqlite3* handle, const char*, int)
{
    if (isTheRestore(handle))
        std::_Exit(kDiedExitCode);
    return SQLITE_OK;
}

class RestoreDeletionLogTest : public BackupFixture {
protected:
    void SetUp() override
    {
        BackupFixture::SetUp();
        fillConversation(db, QStringLiteral("O"), 3);
        restored = home.filePath(QStringLiteral("restored.db"));
        makeAppDatabase(restored, QStringLiteral("R"), kRestoredMessages);
        // The user deleted conversation R here after that backup was taken; restoring the
        // backup is how the user brings it back.
        await(deletionLog.recordConversationDelete(
            QStringLiteral("conv-R"), Clock::instance().nowMs() + 60 * 1000));
    }

    bool hasConversation(const std::shared_ptr<Database>& database, const QString& id) const
    {
        return !await(database->rawQuery(QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"), { id }))
                    .isEmpty();
    }

    // What the next sync does with the log: replays it against the stores.
    void replay(const std::shared_ptr<Database>& database, KillerFileStore* log) const
    {
        auto conversations = await(SqliteConversationStore::open(database, log));
        auto messages = await(SqliteMessageStore::open(database, log, QStringLiteral("me")));
        const KillerFile tombstones = log->current();
        KillerReplayService service(conversations, messages);
        await(service.replay(&tombstones, QStringLiteral("me")));
    }

    QString restored;
};

TEST_F(RestoreDeletionLogTest, ARestoreWhoseLogCannotBeSavedFailsAndChangesNothing)
{
    // A folder where the preferences file should be makes every save fail.
    ASSERT_TRUE(QFile::remove(prefs->filePath()));
    ASSERT_TRUE(QDir().mkpath(prefs->filePath()));

    EXPECT_THROW(await(service->restore(restored, true, RestoredDeletionLog::forBackupFile())), BackupError);

    EXPECT_TRUE(hasConversation(db, QStringLiteral("conv-O")));
    EXPECT_FALSE(hasConversation(db, QStringLiteral("conv-R")));
    ASSERT_EQ(deletionLog.current().size(), 1);
    EXPECT_EQ(deletionLog.current().records().front().identityKey(), QStringLiteral("c|conv-R"));
    EXPECT_FALSE(deletionLog.hasPendingRestore());
}

TEST_F(RestoreDeletionLogTest, ARestoredConversationSurvivesTheReplayAfterTheLogIsInPlace)
{
    await(service->restore(restored, true, RestoredDeletionLog::forBackupFile()));
    EXPECT_TRUE(deletionLog.current().isEmpty());
    replay(db, &deletionLog);
    EXPECT_TRUE(hasConversation(db, QStringLiteral("conv-R")));
}

// Started only by the test below, in a process of its own.
TEST(RestoreDeletionLogChild, RestoresAndDies)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child of the crash test";
    auto db = await(Database::open(qEnvironmentVariable("MORROWICK_RESTORE_LOG_DB")));
    auto prefs = SharedPreferences::open(qEnvironmentVariable("MORROWICK_RESTORE_LOG_PREFS"));
    KillerFileStore log;
    await(log.attach(prefs));
    BackupService service(db, prefs, QStringLiteral("child"), std::make_shared<DbLock>(),
        std::make_shared<PlatformDbSnapshotAdapter>(), &log);
    await(db->run([mode](SqlExecutor& sql) {
        g_baseChanges = sqlite3_total_changes(sql.handle());
        if (mode == QLatin1String("before"))
            sqlite3_commit_hook(sql.handle(), &dieBeforeCommit, sql.handle());
        else
            sqlite3_wal_hook(sql.handle(), &dieAfterCommit, nullptr);
    }));
    await(service.restore(
        qEnvironmentVariable("MORROWICK_RESTORE_LOG_FILE"), true, RestoredDeletionLog::forBackupFile()));
    FAIL() << "the restore ended without passing its commit";
}

TEST_F(RestoreDeletionLogTest, ACrashAroundTheCommitStartsAgainWithTheLogOfTheDataItHolds)
{
    struct Case {
        const char* mode;
        bool restoredData; // the data after the crash is the backup's
    };
    const Case cases[] {
        { "before", false },
        { "after", true },
    };
    const QString dbPath = db->path();
    const QString prefsPath = prefs->filePath();
    const QString restoredCopy = home.filePath(QStringLiteral("restored-copy.db"));
    ASSERT_TRUE(QFile::copy(restored, restoredCopy));
    // The child owns the files from here on.
    service.reset();
    db.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QFile::remove(restored);
        ASSERT_TRUE(QFile::copy(restoredCopy, restored));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(c.mode));
        env.insert(QStringLiteral("MORROWICK_RESTORE_LOG_DB"), dbPath);
        env.insert(QStringLiteral("MORROWICK_RESTORE_LOG_PREFS"), prefsPath);
        env.insert(QStringLiteral("MORROWICK_RESTORE_LOG_FILE"), restored);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=RestoreDeletionLogChild.*") });
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), kDiedExitCode) << child.readAll().toStdString();

        // Started again: the deletion log is attached as the app attaches it.
        auto reopened = await(Database::open(dbPath));
        auto reloaded = SharedPreferences::open(prefsPath);
        di::ProviderContainer container;
        container.overrideProvider(sharedPrefsProvider,
            [reloaded](di::Ref) -> QCoro::Task<std::shared_ptr<SharedPreferences>> { co_return reloaded; });
        container.overrideProvider(databaseProvider,
            [reopened](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> { co_return reopened; });
        KillerFileStore* log = await(container.readAsync(killerFileStoreProvider));

        EXPECT_EQ(hasConversation(reopened, QStringLiteral("conv-R")), c.restoredData);
        EXPECT_EQ(hasConversation(reopened, QStringLiteral("conv-O")), !c.restoredData);
        // The log that goes with the data: none with the backup's, the old one with the old.
        EXPECT_EQ(log->current().isEmpty(), c.restoredData);
        EXPECT_FALSE(log->hasPendingRestore());
        EXPECT_FALSE(reloaded->containsKey(KillerFileStore::restorePendingKey()));

        replay(reopened, log);
        EXPECT_EQ(hasConversation(reopened, QStringLiteral("conv-R")), c.restoredData)
            << "the replay after the restart leaves the restored conversation";
        if (!c.restoredData) {
            EXPECT_TRUE(hasConversation(reopened, QStringLiteral("conv-O")));
        }
    }
}

// At start the staged log of a restore is taken when the database holds its mark, and dropped
// otherwise; the live log is then what goes with the data, and nothing is left staged.
TEST_F(RestoreDeletionLogTest, TheStartTakesOrDropsAStagedLogByTheMarkOfTheDatabase)
{
    const QString staged = QStringLiteral("{\"marker\":\"m-1\",\"log\":[{\"kind\":\"conversation\","
                                          "\"conversationId\":\"conv-S\",\"deletedAt\":5}]}");
    struct Case {
        const char* name;
        std::optional<QString> stagedText;
        std::optional<QString> databaseMark;
        QString expectedKey; // the one tombstone of the live log
    };
    const Case cases[] {
        { "nothing staged", std::nullopt, QStringLiteral("m-1"), QStringLiteral("c|conv-R") },
        { "mark in the database", staged, QStringLiteral("m-1"), QStringLiteral("c|conv-S") },
        { "another restore's mark", staged, QStringLiteral("m-2"), QStringLiteral("c|conv-R") },
        { "no mark at all", staged, std::nullopt, QStringLiteral("c|conv-R") },
        { "unreadable staged copy", QStringLiteral("{\"marker\":\"m-1\",\"log\":"), QStringLiteral("m-1"),
            QStringLiteral("c|conv-R") },
    };
    const QString saved = deletionLog.current().toJsonText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(await(prefs->setString(QString::fromLatin1(KillerFile::kPreferenceKey), saved)));
        if (c.stagedText) {
            ASSERT_TRUE(await(prefs->setString(KillerFileStore::restorePendingKey(), *c.stagedText)));
        }
        KillerFileStore log;
        await(log.attach(prefs));
        await(log.settleRestore(c.databaseMark));
        ASSERT_EQ(log.current().size(), 1);
        EXPECT_EQ(log.current().records().front().identityKey(), c.expectedKey);
        const auto reopened = SharedPreferences::open(prefs->filePath());
        EXPECT_FALSE(reopened->containsKey(KillerFileStore::restorePendingKey()));
        EXPECT_EQ(
            KillerFile::parse(
                reopened->getString(QString::fromLatin1(KillerFile::kPreferenceKey)).value_or(QString())),
            log.current());
    }
}

// The mark is written with the rows, and only with them: a file that brings a mark of its own
// (a backup taken after an earlier restore) does not leave it behind.
TEST_F(RestoreDeletionLogTest, TheDatabaseHoldsTheMarkOfTheLastRestoreOnly)
{
    await(service->restore(restored, true, RestoredDeletionLog::forBackupFile()));
    const auto first = await(db->run([](SqlExecutor& sql) { return RestoreMarker::read(sql); }));
    ASSERT_TRUE(first.has_value());
    const auto backup = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(backup.has_value());
    await(service->restore(backup->path, true, RestoredDeletionLog::forBackupFile()));
    const auto second = await(db->run([](SqlExecutor& sql) { return RestoreMarker::read(sql); }));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    // Data that keeps this device's log stages nothing, and still marks the database as its own.
    await(service->restore(backup->path, true, RestoredDeletionLog::keepLocal()));
    const auto third = await(db->run([](SqlExecutor& sql) { return RestoreMarker::read(sql); }));
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(*third, *first);
    EXPECT_NE(*third, *second);
    EXPECT_FALSE(prefs->containsKey(KillerFileStore::restorePendingKey()));
}

} // namespace
