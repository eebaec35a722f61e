/*
 * Takes, lists, limits and deletes backups through the service and checks the files this leaves in
 * the backup folder. Time is steered in two ways: a manual clock fixes the moment used in file
 * names, and ageing a file stands in for waiting. An adapter that pauses the first copy lets two
 * backups overlap in a fixed order. The provider test near the end builds the service from
 * overridden dependencies instead of the fixture's.
 */
#include "backup_fixture.h"

#include "base/clock.h"
#include "sync/backup_error.h"

#include <QFileInfo>

#include <coroutine>
#include <utility>

namespace {

class BackupServiceTest : public BackupFixture {
protected:
    // Keeps the order of the service's list, newest first, so comparing with a list of names also
    // checks the sorting.
    QStringList listedNames()
    {
        QStringList names;
        for (const BackupEntry& e : await(service->list()))
            names << e.fileName;
        return names;
    }

    void setLimit(qint64 bytes) { await(service->setLimitBytes(bytes)); }
};

TEST_F(BackupServiceTest, ABackupIsACompleteCopyNamedByTimeDeviceAndReason)
{
    fillConversation(db, QStringLiteral("A"), 3);
    // 2026-12-14 09:08:07 in Shanghai.
    Clock::setInstance(std::make_shared<ManualClock>(
        QDateTime::fromString(QStringLiteral("2026-12-14T01:08:07Z"), Qt::ISODate).toMSecsSinceEpoch()));

    const auto first = await(service->backup(QStringLiteral("sync")));
    const auto second = await(service->backup(QStringLiteral("sync")));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fileName, QStringLiteral("20261214-090807-PC-sync.db"));
    // Time, device and reason are equal, so the second file gets -1 instead of replacing the
    // first. The list further down must still read its reason as sync, without that number.
    EXPECT_EQ(second->fileName, QStringLiteral("20261214-090807-PC-sync-1.db"));
    EXPECT_EQ(QFileInfo(first->path).absolutePath(), home.filePath(QStringLiteral("databases/backups")));
    EXPECT_EQ(first->reason, QStringLiteral("sync"));
    EXPECT_EQ(first->kind, QStringLiteral("local"));
    EXPECT_EQ(first->size, QFileInfo(first->path).size());
    EXPECT_EQ(first->timeLabel(), QStringLiteral("2026-12-14 09:08:07"));

    const QList<BackupEntry> listed = await(service->list());
    ASSERT_EQ(listed.size(), 2);
    for (const BackupEntry& e : listed)
        EXPECT_EQ(e.reason, QStringLiteral("sync")) << e.fileName.toStdString();

    // No half-written copy is left beside the backups.
    EXPECT_EQ(QDir(backupDir()).entryList(QDir::Files).size(), 2);
    // Opened as a database of its own, to show that the copy is usable and holds all 3 messages.
    auto copy = await(Database::open(first->path));
    EXPECT_EQ(await(copy->rawQuery(QStringLiteral("SELECT * FROM chat_messages"))).size(), 3);
}

TEST_F(BackupServiceTest, SwitchedOffOnlyForcedBackupsAreWritten)
{
    await(service->setEnabled(false));
    EXPECT_FALSE(service->enabled());
    // Switched off means an empty result and not an exception, so callers have to test the result
    // before using it.
    EXPECT_FALSE(await(service->backup(QStringLiteral("sync"))));
    EXPECT_FALSE(await(service->backupBeforeSync()));
    EXPECT_FALSE(await(service->backupBeforeImport()));
    EXPECT_TRUE(listedNames().isEmpty());

    // The second argument forces the backup and overrides the main switch.
    const auto manual = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(manual);
    EXPECT_EQ(listedNames(), QStringList { manual->fileName });
}

TEST_F(BackupServiceTest, PerKindSwitches)
{
    EXPECT_TRUE(service->autoBackupBeforeSync());
    EXPECT_TRUE(service->autoBackupBeforeImport());
    // The default limit, 100 * 1024 * 1024 bytes.
    EXPECT_EQ(service->limitBytes(), 104857600);
    await(service->setBackupBeforeImport(false));
    EXPECT_FALSE(await(service->backupBeforeImport()));
    await(service->setBackupBeforeSync(false));
    EXPECT_FALSE(await(service->backupBeforeSync()));
    // Sync backups are still off at this point, so the import backup that follows shows that the
    // two switches do not affect each other.
    await(service->setBackupBeforeImport(true));
    const auto imported = await(service->backupBeforeImport());
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->reason, QStringLiteral("import"));
}

// The gap is judged by the age of the last sync backup. At 59 seconds a new one is still skipped,
// at 60 it is taken, so the bound itself counts as far enough.
TEST_F(BackupServiceTest, SyncBackupsAreAtLeastAMinuteApart)
{
    const auto first = await(service->backupBeforeSync());
    ASSERT_TRUE(first);
    EXPECT_FALSE(await(service->backupBeforeSync()));
    age(first->path, 59);
    EXPECT_FALSE(await(service->backupBeforeSync()));
    age(first->path, 60);
    const auto second = await(service->backupBeforeSync());
    ASSERT_TRUE(second);
    EXPECT_EQ(listedNames().size(), 2);
    // Other reasons do not count as the last sync backup.
    await(service->backup(QStringLiteral("import")));
    // The newest file is now an import backup, yet the sync backup just before it is under a
    // minute old and still blocks the next.
    EXPECT_FALSE(await(service->backupBeforeSync()));
}

// Real copies; the first one is held back once its file is complete, until the test lets go.
class HeldSnapshotAdapter : public DbSnapshotAdapter {
public:
    // The method is const, so its state lives behind the shared gate, where it can still be
    // changed.
    QCoro::Task<void> writeDatabaseSnapshot(std::shared_ptr<Database> db, QString targetPath) const override
    {
        auto writing = real_.writeDatabaseSnapshot(db, targetPath);
        co_await std::move(writing);
        // Only the first copy to get here waits. Later ones return at once, so a second backup can
        // finish while the first is held.
        if (gate_->held)
            co_return;
        // Set after the real copy is complete, so a test that sees holding() knows the file is
        // fully written.
        gate_->held = true;
        Wait wait { gate_ };
        co_await wait;
    }

    bool holding() const { return gate_->held && !gate_->open; }
    // Opens the gate before resuming, so a copy that arrives later does not stop. The handle is
    // taken out first and cannot be resumed twice. The held backup runs on inside this call until
    // it next suspends.
    void release()
    {
        gate_->open = true;
        if (auto handle = std::exchange(gate_->waiting, {}))
            handle.resume();
    }

private:
    struct Gate {
        bool held = false;
        bool open = false;
        // Room for one handle is enough, since held lets only the first copy wait.
        std::coroutine_handle<> waiting;
    };
    // May be copied by the coroutine machinery: it only points at the gate.
    struct Wait {
        std::shared_ptr<Gate> gate;
        // When release() came first there is nothing to wait for; suspending then would leave the
        // copy with nobody to wake it.
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting = handle; }
        void await_resume() const noexcept { }
    };

    PlatformDbSnapshotAdapter real_;
    // Shared with the waiting coroutine, so the gate stays valid for as long as either side needs
    // it.
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(BackupServiceTest, TwoBackupsOfOneReasonInOneSecondBothSucceed)
{
    fillConversation(db, QStringLiteral("A"), 2);
    Clock::setInstance(std::make_shared<ManualClock>(
        QDateTime::fromString(QStringLiteral("2026-12-14T01:08:07Z"), Qt::ISODate).toMSecsSinceEpoch()));
    auto adapter = std::make_shared<HeldSnapshotAdapter>();
    // Replaces the fixture's service before any backup runs, so both calls below go through the
    // held adapter.
    service = std::make_shared<BackupService>(db, prefs, QStringLiteral("PC"), lock, adapter, &deletionLog);

    // A QCoro task starts running when it is called, so the backup is under way before anything
    // awaits it.
    QCoro::Task<std::optional<BackupEntry>> first = service->backupBeforeSync();
    ASSERT_TRUE(waitUntil([&] { return adapter->holding(); }));
    // The second run starts while the first copy is written but not yet in place.
    QCoro::Task<std::optional<BackupEntry>> second = service->backupBeforeSync();
    // Must come before the awaits: the first backup cannot finish while the gate is shut, and the
    // test would wait forever.
    adapter->release();
    const std::optional<BackupEntry> a = await(std::move(first));
    const std::optional<BackupEntry> b = await(std::move(second));
    // Both succeed in spite of the one-minute rule, because no finished sync backup was in place
    // when the second was asked for.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->fileName, QStringLiteral("20261214-090807-PC-sync.db"));
    EXPECT_EQ(b->fileName, QStringLiteral("20261214-090807-PC-sync-1.db"));
    EXPECT_EQ(listedNames().size(), 2);
    EXPECT_EQ(QDir(backupDir()).entryList(QDir::Files).size(), 2) << "no copy is left half-way";
    // Opens both files, since a copy that had overwritten or cut short the other would not show in
    // the names alone.
    for (const std::optional<BackupEntry>& e : { a, b }) {
        auto copy = await(Database::open(e->path));
        EXPECT_EQ(await(copy->rawQuery(QStringLiteral("SELECT * FROM chat_messages"))).size(), 2);
    }
}

// A manual backup asked for while one is being written (a second press, another screen) joins
// it: one file, and both callers get it.
TEST_F(BackupServiceTest, AManualBackupAskedForWhileOneIsWrittenJoinsIt)
{
    fillConversation(db, QStringLiteral("A"), 2);
    auto adapter = std::make_shared<HeldSnapshotAdapter>();
    service = std::make_shared<BackupService>(db, prefs, QStringLiteral("PC"), lock, adapter, &deletionLog);

    QCoro::Task<std::optional<BackupEntry>> first = service->backup(QStringLiteral("manual"), true);
    ASSERT_TRUE(waitUntil([&] { return adapter->holding(); }));
    QCoro::Task<std::optional<BackupEntry>> second = service->backup(QStringLiteral("manual"), true);
    adapter->release();
    const std::optional<BackupEntry> a = await(std::move(first));
    const std::optional<BackupEntry> b = await(std::move(second));
    ASSERT_TRUE(a && b);
    // The same path shows that the second call got the first one's file, not an equal copy beside
    // it.
    EXPECT_EQ(a->path, b->path);
    EXPECT_EQ(listedNames().size(), 1);
    // Once it is written, the next press takes a backup of its own.
    ASSERT_TRUE(await(service->backup(QStringLiteral("manual"), true)));
    EXPECT_EQ(listedNames().size(), 2);
}

// Six files are written and three are listed. UPPER.DB is left out because the ending is matched
// with its case, notes.txt because of its type, and nested/inner.db because subfolders are not
// searched.
TEST_F(BackupServiceTest, ListHoldsOnlyDatabaseFilesOfTheFolderNewestFirst)
{
    const QDir dir(backupDir());
    writeFile(dir.filePath(QStringLiteral("cloud-20261201-PC-post_merge.db")), "a");
    writeFile(dir.filePath(QStringLiteral("shared_PC_backup.db")), "bb");
    writeFile(dir.filePath(QStringLiteral("20261201-101010-PC-manual.db")), "ccc");
    writeFile(dir.filePath(QStringLiteral("UPPER.DB")), "x");
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "x");
    writeFile(dir.filePath(QStringLiteral("nested/inner.db")), "x");
    // The ages and not the dates in the names decide the order, so the file aged 10 comes first
    // and the one aged 30 last.
    age(dir.filePath(QStringLiteral("cloud-20261201-PC-post_merge.db")), 30);
    age(dir.filePath(QStringLiteral("shared_PC_backup.db")), 20);
    age(dir.filePath(QStringLiteral("20261201-101010-PC-manual.db")), 10);

    const QList<BackupEntry> listed = await(service->list());
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].fileName, QStringLiteral("20261201-101010-PC-manual.db"));
    // The kind follows from how the name begins: shared_ gives p2p and cloud- gives cloud. The
    // shared name carries no reason of its own and is listed as manual.
    EXPECT_EQ(listed[1].kind, QStringLiteral("p2p"));
    EXPECT_EQ(listed[1].reason, QStringLiteral("manual"));
    EXPECT_EQ(listed[1].size, 2);
    EXPECT_EQ(listed[2].kind, QStringLiteral("cloud"));
    EXPECT_EQ(listed[2].reason, QStringLiteral("post_merge"));
}

TEST_F(BackupServiceTest, TheLimitDropsTheOldestFilesButKeepsTheNewest)
{
    const QDir dir(backupDir());
    const QByteArray forty(40 * 1024, 'x');
    // Three files of 40 KB, aged 100, 90 and 80, so old-0 is the oldest. Together they are 120 KB;
    // dropping old-0 leaves 80 KB, which fits the limit of 100 KB, so one removal is enough.
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("old-%1.db").arg(i));
        writeFile(path, forty);
        age(path, 100 - i * 10);
    }
    setLimit(100 * 1024);
    EXPECT_EQ(await(service->enforceLimit()), 1);
    EXPECT_EQ(listedNames(), (QStringList { QStringLiteral("old-2.db"), QStringLiteral("old-1.db") }));
    EXPECT_EQ(await(service->enforceLimit()), 0);

    // One file alone above the limit stays.
    await(service->remove(dir.filePath(QStringLiteral("old-1.db"))));
    writeFile(dir.filePath(QStringLiteral("old-2.db")), QByteArray(150 * 1024, 'y'));
    // 150 KB is above the limit, but the newest file is kept whatever its size, so nothing is
    // removed.
    EXPECT_EQ(await(service->enforceLimit()), 0);
    EXPECT_EQ(listedNames(), QStringList { QStringLiteral("old-2.db") });
}

TEST_F(BackupServiceTest, ANewBackupIsTheLastToGo)
{
    const QDir dir(backupDir());
    writeFile(dir.filePath(QStringLiteral("big-old.db")), QByteArray(200 * 1024, 'x'));
    age(dir.filePath(QStringLiteral("big-old.db")), 50);
    // One byte is less than either file, so size alone would condemn both and only the rule for
    // the newest saves one.
    setLimit(1);
    // The limit is applied as part of the backup; the test makes no enforceLimit call of its own.
    const auto taken = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(taken);
    EXPECT_EQ(listedNames(), QStringList { taken->fileName });
}

TEST_F(BackupServiceTest, DeletingAMissingFileIsNoError)
{
    const auto taken = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(taken);
    await(service->remove(taken->path));
    EXPECT_FALSE(QFile::exists(taken->path));
    EXPECT_NO_THROW(await(service->remove(taken->path)));
    EXPECT_TRUE(listedNames().isEmpty());
}

TEST_F(BackupServiceTest, AFailedCopyLeavesNoFileAndNoEntry)
{
    // The folder is a file: nothing can be written there.
    const QString folder = backupDir();
    // A plain file takes the folder's place, so neither the folder nor a copy inside it can be
    // created, whatever rights the test runs with.
    QDir(folder).removeRecursively();
    writeFile(folder, "in the way");
    EXPECT_ANY_THROW(await(service->backup(QStringLiteral("manual"), true)));
    // Once the obstacle is gone there is no folder at all, and the list must answer that with no
    // entries instead of an error.
    QFile::remove(folder);
    EXPECT_TRUE(listedNames().isEmpty());
}

} // namespace

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/shared_prefs_provider.h"
#include "providers/settings_providers.h"

namespace {

// Reads the service through a container whose dependencies are replaced by the fixture's objects.
// Repeated reads must share one service, and invalidating the database must lead to a new one.
TEST_F(BackupServiceTest, TheProviderBuildsOneServiceAndANewOneOverAReopenedDatabase)
{
    di::ProviderContainer container;
    int opened = 0;
    container.overrideProvider(
        databaseProvider, [this, &opened](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
            ++opened;
            std::shared_ptr<Database> same = db;
            // Hands out the same database each time, so a new service later on can only come from
            // the invalidation.
            co_return same;
        });
    container.overrideProvider(
        sharedPrefsProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<SharedPreferences>> {
            std::shared_ptr<SharedPreferences> same = prefs;
            co_return same;
        });
    container.overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
        co_return LocalIdentity { QStringLiteral("dev-1"), QStringLiteral("Office PC") };
    });
    container.overrideProvider(killerFileStoreProvider,
        [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });

    const auto first = await(container.readAsync(backupServiceProvider));
    EXPECT_EQ(await(container.readAsync(backupServiceProvider)), first);
    EXPECT_EQ(first->deviceName(), QStringLiteral("Office PC"));
    const auto taken = await(first->backup(QStringLiteral("sync")));
    ASSERT_TRUE(taken);
    // The device name keeps its space in the service, but in file names the space becomes an
    // underscore.
    EXPECT_TRUE(taken->fileName.endsWith(QStringLiteral("-Office_PC-sync.db")));

    // Only the database is invalidated. The service depends on it, so the next read has to build
    // both again, which is why opened reaches 2.
    container.invalidate(databaseProvider);
    const auto rebuilt = await(container.readAsync(backupServiceProvider));
    // first still holds the old service, so the new one cannot have been given the same address by
    // chance.
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->database(), db);
    EXPECT_EQ(opened, 2);
}

} // namespace

namespace {

TEST_F(BackupServiceTest, CopiesCutShortAreNeverListedAndOldOnesAreSweptAway)
{
    const QDir dir(backupDir());
    writeFile(dir.filePath(QStringLiteral("20261201-101010-PC-sync.db.part")), "half");
    writeFile(dir.filePath(QStringLiteral("20261201-111111-PC-sync.db.part")), "half");
    // Two hours in seconds. Only this leftover is old enough to be swept; the other one has just
    // been written.
    age(dir.filePath(QStringLiteral("20261201-101010-PC-sync.db.part")), 7200);
    EXPECT_TRUE(listedNames().isEmpty());
    // The sweep is part of enforceLimit and does not depend on size: the two leftovers are 4 bytes
    // each, far below the limit.
    await(service->enforceLimit());
    EXPECT_EQ(dir.entryList(QDir::Files), QStringList { QStringLiteral("20261201-111111-PC-sync.db.part") })
        << "a recent one may still be written";
}

} // namespace
