/*
 * Tests copying an open SQLite database into a file of its own. The fixture opens a live database
 * with one note, an adapter writes the copy, and bodiesIn() opens the result separately and reads
 * the notes back. Durable and temporary copies are both covered, and each must fail when its
 * target already has content. Further tests check that the connection keeps its settings and
 * attachments, and that recent commits and in-memory data are copied too.
 */
#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/database_error.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        adapter = container.read(dbSnapshotAdapterProvider);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("live.db"))));
        await(db->execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")));
        await(db->insert(QStringLiteral("notes"), { { QStringLiteral("body"), QStringLiteral("第一条") } }));
    }

    QStringList bodiesIn(const QString& path)
    {
        auto copy = await(Database::open(path));
        QStringList bodies;
        for (const SqlRow& row : await(copy->query(QStringLiteral("notes"))))
            bodies.append(row.value(QStringLiteral("body")).toString());
        return bodies;
    }

    di::ProviderContainer container;
    std::shared_ptr<const DbSnapshotAdapter> adapter;
    std::shared_ptr<Database> db;
};

TEST_F(SnapshotTest, CopyLandsAtExactlyThePathGivenEvenWithQuotes)
{
    // An apostrophe would end an SQL string literal, so a path pasted unquoted into a statement
    // would break it or name another file. The last name checks that characters outside ASCII
    // survive.
    const QString names[] = {
        QStringLiteral("plain.db"),
        QStringLiteral("it's a 'copy'.db"),
        QStringLiteral("x'); DROP TABLE notes; --.db"),
        QStringLiteral("备份 副本.db"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString target = QDir(TestHomeListener::home()).filePath(name);
        await(adapter->writeDatabaseSnapshot(db, target));
        EXPECT_TRUE(QFile::exists(target));
        EXPECT_EQ(bodiesIn(target), QStringList { QStringLiteral("第一条") });
    }
    EXPECT_EQ(await(db->query(QStringLiteral("notes"))).size(), 1) << "the live database is unchanged";
}

TEST_F(SnapshotTest, ExistingFileWithContentFailsAndIsLeftAlone)
{
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("taken.db"));
    const QByteArray content("someone else's data");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // The copy must fail before it touches the target: the bytes are read back afterwards and
    // compared with what was written.
    EXPECT_THROW(await(adapter->writeDatabaseSnapshot(db, target)), DatabaseError);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

TEST_F(SnapshotTest, AnEmptyExistingFileIsFilled)
{
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("empty.db"));
    QFile file(target);
    // Opening for writing and closing at once leaves a file of zero bytes. Such a target counts as
    // free, in contrast to one that holds data.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    await(adapter->writeDatabaseSnapshot(db, target));
    EXPECT_EQ(bodiesIn(target), QStringList { QStringLiteral("第一条") });
}

TEST_F(SnapshotTest, WithDatabaseSnapshotHandsThePathToTheJobAndPassesItsOutcome)
{
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("snap.db"));
    auto lock = container.read(dbLockProvider);
    auto job = [](std::shared_ptr<Database> db, std::shared_ptr<const DbSnapshotAdapter> adapter,
                   QString target) -> QCoro::Task<QString> {
        auto write = adapter->writeDatabaseSnapshot(db, target);
        co_await std::move(write);
        auto use = adapter->withDatabaseSnapshot(
            target, [](QString path) -> QCoro::Task<QString> { co_return path; });
        const QString seen = co_await std::move(use);
        co_return seen;
    };
    // Writing the copy and using it form one job, so another job on the same lock cannot run
    // between the two steps. The callback returns the path it was given, which must equal the
    // target.
    EXPECT_EQ(await(lock->run([&] { return job(db, adapter, target); })), target);

    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(await(adapter->withDatabaseSnapshot(target,
                     [](QString) -> QCoro::Task<int> {
                         throw Refused("no");
                         // Not reached, but co_return makes the lambda a coroutine, so the
                         // exception travels through the task and not out of the call.
                         co_return 0;
                     })),
        Refused);
}

} // namespace

// A temporary copy is the same complete copy; the connection keeps its own durability level
// afterwards, also when the copy fails.
TEST_F(SnapshotTest, ATemporaryCopyIsCompleteAndLeavesTheConnectionsSyncLevelAsItWas)
{
    await(db->execute(QStringLiteral("PRAGMA synchronous=FULL")));
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("temporary.db"));
    await(adapter->writeTemporarySnapshot(db, target));
    EXPECT_EQ(bodiesIn(target), QStringList { QStringLiteral("第一条") });
    // SQLite reports this setting as a number, and FULL is 2. A level lowered for the copy and not
    // restored would show up as a smaller one.
    EXPECT_EQ(await(db->rawQuery(QStringLiteral("PRAGMA synchronous"))).first().first().toInt(), 2);

    // The first copy now fills the target, so the same call fails. The level is read once more
    // because the error path has to restore it as well.
    EXPECT_THROW(await(adapter->writeTemporarySnapshot(db, target)), DatabaseError) << "the target is taken";
    EXPECT_EQ(await(db->rawQuery(QStringLiteral("PRAGMA synchronous"))).first().first().toInt(), 2);
}

// Both copies read the live file through an attachment of their own; the connection is left
// as it was, with its cache size and no attachment, also when the copy fails.
TEST_F(SnapshotTest, ACopyLeavesTheConnectionAsItWas)
{
    // Lists the schema names attached to the connection, so an attachment left behind by a copy
    // would appear as an extra entry.
    const auto schemas = [this] {
        QStringList names;
        for (const SqlRow& row : await(db->rawQuery(QStringLiteral("SELECT name FROM pragma_database_list"))))
            names << row.first().toString();
        return names;
    };
    const auto cacheSize = [this] {
        return await(db->rawQuery(QStringLiteral("PRAGMA cache_size"))).first().first().toLongLong();
    };
    // A negative cache_size is an amount in KiB, here 12345, not a number of pages. The odd value
    // makes a reset to a default visible.
    await(db->execute(QStringLiteral("PRAGMA cache_size=-12345")));
    const QStringList before = schemas();
    const struct {
        const char* name;
        bool temporary;
    } kinds[] = { { "durable.db", false }, { "temporary.db", true } };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString target = QDir(TestHomeListener::home()).filePath(QString::fromUtf8(kind.name));
        // A lambda and not a stored task, because it is called twice per kind: the first call
        // fills the target, and the second starts a new copy that finds it taken. The connection
        // is compared after both, so success and failure are held to the same rule.
        const auto copy = [&] {
            return kind.temporary ? adapter->writeTemporarySnapshot(db, target)
                                  : adapter->writeDatabaseSnapshot(db, target);
        };
        await(copy());
        EXPECT_EQ(bodiesIn(target), QStringList { QStringLiteral("第一条") });
        EXPECT_EQ(cacheSize(), -12345);
        EXPECT_EQ(schemas(), before);

        EXPECT_THROW(await(copy()), DatabaseError) << "the target is taken";
        EXPECT_EQ(cacheSize(), -12345);
        EXPECT_EQ(schemas(), before);
    }
}

// What was committed last is in the copy, also while it still lies in the write-ahead log.
TEST_F(SnapshotTest, ACopyHoldsTheLastCommittedRows)
{
    // Zero turns automatic checkpoints off, so the commit below is not moved into the main file by
    // itself. A copy that took the main file's bytes alone could miss the second note; both are
    // expected.
    await(db->execute(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
    await(db->insert(QStringLiteral("notes"), { { QStringLiteral("body"), QStringLiteral("第二条") } }));
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("latest.db"));
    await(adapter->writeDatabaseSnapshot(db, target));
    EXPECT_EQ(bodiesIn(target), (QStringList { QStringLiteral("第一条"), QStringLiteral("第二条") }));
}

// A database held in memory has no file to attach; its copy is taken all the same.
TEST_F(SnapshotTest, ADatabaseInMemoryIsCopiedToo)
{
    // With SQLite this name gives each connection a private database. Attaching it by name would
    // open another, empty one, so the copy has to come from the connection itself.
    auto memory = await(Database::open(QStringLiteral(":memory:")));
    await(memory->execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")));
    await(memory->insert(QStringLiteral("notes"), { { QStringLiteral("body"), QStringLiteral("内存") } }));
    const QString target = QDir(TestHomeListener::home()).filePath(QStringLiteral("from-memory.db"));
    await(adapter->writeDatabaseSnapshot(memory, target));
    EXPECT_EQ(bodiesIn(target), QStringList { QStringLiteral("内存") });
}
