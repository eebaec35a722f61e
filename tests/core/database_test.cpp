/*
 * Runs SQL through a connection whose statements are jobs on a worker thread, executed in the
 * order they were issued, with results and errors handed back to the calling thread through
 * coroutine tasks. Single calls on Database make one job each; run() and transaction() take a
 * function that does several steps on an SqlExecutor within one job. Most tests share a fixture
 * that opens test.db and creates the items table before the test body. The tests check values,
 * conflict rules, rollback, ordering, threads and error texts, and at the end that DatabaseJobs
 * can finish what is still queued.
 */
#include "core/database.h"
#include "core/database_error.h"
#include "core/database_jobs.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Gives a test an open connection to a file with an empty items table. The id is the primary key,
// which the conflict and rollback tests use to make an insert fail.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("test.db"))));
        // There is no IF NOT EXISTS here, so a test.db that already had this table would make the
        // setup throw: the test home must hold none at this point.
        await(
            db->execute(QStringLiteral("CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT, size INTEGER)")));
    }

    // The table name is joined into the SQL text, since a name cannot be bound as a value; pass
    // fixed names only. COUNT(*) gives one row even for an empty table, so first() is valid.
    qint64 count(const QString& table = QStringLiteral("items"))
    {
        const SqlRows rows = await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table));
        return rows.first().value(QStringLiteral("n")).toLongLong();
    }

    // Shared, so that the coroutines below can take a copy and keep the connection alive while
    // they are suspended.
    std::shared_ptr<Database> db;
};

TEST_F(DatabaseTest, ValuesComeBackWithTheirSqlTypes)
{
    struct Case {
        const char* name;
        QVariant stored;
        QVariant expected;
        QMetaType::Type type;
    };
    // SQLite has one integer type, so an int 42 comes back as a qint64 42 and true as 1. The value
    // 1 << 53 does not fit 32 bits and would show a narrowing. The blob begins with a zero byte,
    // so its length of 3 is given outright; read as a C string it would be empty.
    const Case cases[] = {
        { "integer", QVariant(42), QVariant::fromValue<qint64>(42), QMetaType::LongLong },
        { "large integer", QVariant::fromValue<qint64>(1LL << 53), QVariant::fromValue<qint64>(1LL << 53),
            QMetaType::LongLong },
        { "bool", QVariant(true), QVariant::fromValue<qint64>(1), QMetaType::LongLong },
        { "real", QVariant(0.15), QVariant(0.15), QMetaType::Double },
        { "text", QVariant(QStringLiteral("你好 'quoted' \"x\"")),
            QVariant(QStringLiteral("你好 'quoted' \"x\"")), QMetaType::QString },
        { "blob", QVariant(QByteArray("\x00\x01\xff", 3)), QVariant(QByteArray("\x00\x01\xff", 3)),
            QMetaType::QByteArray },
    };
    // The column has no declared type, so SQLite keeps each value in the type it was bound with
    // instead of converting it.
    await(db->execute(QStringLiteral("CREATE TABLE anything (v)")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a filter remove() empties the table, so the query below finds only this case's
        // row.
        await(db->remove(QStringLiteral("anything")));
        await(db->insert(QStringLiteral("anything"), { { QStringLiteral("v"), c.stored } }));
        const SqlRows rows = await(db->query(QStringLiteral("anything")));
        ASSERT_EQ(rows.size(), 1);
        const QVariant v = rows.first().value(QStringLiteral("v"));
        // The type is checked apart from the value, because QVariant compares numbers of different
        // types by value: an int 42 would equal a qint64 42.
        EXPECT_EQ(v.metaType().id(), int(c.type));
        EXPECT_EQ(v, c.expected);
    }
    await(db->remove(QStringLiteral("anything")));
    await(db->insert(QStringLiteral("anything"), { { QStringLiteral("v"), QVariant() } }));
    const SqlRows rows = await(db->query(QStringLiteral("anything")));
    // A NULL column must still be present in the row as a key with a null value, which differs
    // from a column that was not selected.
    EXPECT_TRUE(rows.first().contains(QStringLiteral("v")));
    EXPECT_TRUE(rows.first().value(QStringLiteral("v")).isNull());
}

TEST_F(DatabaseTest, TextThatLooksLikeSqlStaysAValue)
{
    // Serves both as a stored value and as a filter argument. Joined into the SQL text, its quote
    // would end the literal and the rest would run as SQL.
    const QString hostile = QStringLiteral("x'); DROP TABLE items; --");
    await(db->insert(
        QStringLiteral("items"), { { QStringLiteral("id"), hostile }, { QStringLiteral("name"), hostile } }));
    const SqlRows rows
        = await(db->query(QStringLiteral("items"), { {}, QStringLiteral("id = ?"), { hostile } }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral("name")).toString(), hostile);
}

TEST_F(DatabaseTest, InsertFollowsItsConflictRule)
{
    const SqlRow first { { QStringLiteral("id"), QStringLiteral("a") },
        { QStringLiteral("name"), QStringLiteral("first") } };
    const SqlRow second { { QStringLiteral("id"), QStringLiteral("a") },
        { QStringLiteral("name"), QStringLiteral("second") } };
    EXPECT_GT(await(db->insert(QStringLiteral("items"), first)), 0);

    try {
        await(db->insert(QStringLiteral("items"), second));
        FAIL() << "a plain insert of a taken id must fail";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE constraint failed"))) << error.what();
    }

    // An ignored insert must yield 0. SQLite's last insert rowid would not tell, as it still holds
    // the number of the earlier insert.
    EXPECT_EQ(await(db->insert(QStringLiteral("items"), second, ConflictAlgorithm::ignore)), 0);
    EXPECT_EQ(await(db->query(QStringLiteral("items"))).first().value(QStringLiteral("name")),
        QStringLiteral("first"));

    // SQLite replaces by deleting the old row and inserting the new one, so one row must remain,
    // with the second name.
    await(db->insert(QStringLiteral("items"), second, ConflictAlgorithm::replace));
    const SqlRows rows = await(db->query(QStringLiteral("items")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral("name")), QStringLiteral("second"));
}

TEST_F(DatabaseTest, UpdateAndRemoveTouchOnlyTheFilteredRowsAndKeys)
{
    // The sizes are 0 to 3. The filter size >= 2 takes rows 2 and 3, both become 100, and both are
    // removed by that value further down, which leaves rows 0 and 1.
    for (int i = 0; i < 4; ++i)
        await(db->insert(QStringLiteral("items"),
            { { QStringLiteral("id"), QString::number(i) },
                { QStringLiteral("name"), QStringLiteral("n%1").arg(i) }, { QStringLiteral("size"), i } }));
    // The new value 100 and the filter's 2 must each reach their own place: swapped, size >= 100
    // would match nothing and the result would be 0.
    EXPECT_EQ(await(db->update(QStringLiteral("items"), { { QStringLiteral("size"), 100 } },
                  QStringLiteral("size >= ?"), { 2 })),
        2);
    QueryOptions options;
    options.where = QStringLiteral("id = ?");
    options.whereArgs = { QStringLiteral("3") };
    const SqlRow updated = await(db->query(QStringLiteral("items"), options)).first();
    EXPECT_EQ(updated.value(QStringLiteral("size")).toLongLong(), 100);
    EXPECT_EQ(updated.value(QStringLiteral("name")), QStringLiteral("n3"))
        << "keys not given stay as they were";

    EXPECT_EQ(await(db->remove(QStringLiteral("items"), QStringLiteral("size = ?"), { 100 })), 2);
    EXPECT_EQ(
        await(db->remove(QStringLiteral("items"), QStringLiteral("id = ?"), { QStringLiteral("missing") })),
        0);
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseTest, QueryBuildsColumnsOrderLimitAndOffset)
{
    for (int i = 0; i < 5; ++i)
        await(db->insert(QStringLiteral("items"),
            { { QStringLiteral("id"), QString::number(i) }, { QStringLiteral("size"), i } }));
    // By size descending the ids are 4, 3, 2, 1, 0; the offset of 1 skips 4 and the limit of 2
    // takes 3 and 2.
    QueryOptions options;
    options.columns = { QStringLiteral("id") };
    options.orderBy = QStringLiteral("size DESC");
    options.limit = 2;
    options.offset = 1;
    const SqlRows rows = await(db->query(QStringLiteral("items"), options));
    ASSERT_EQ(rows.size(), 2);
    // The whole row is compared, so a column that was not asked for would fail here.
    EXPECT_EQ(rows.at(0), (SqlRow { { QStringLiteral("id"), QStringLiteral("3") } }));
    EXPECT_EQ(rows.at(1), (SqlRow { { QStringLiteral("id"), QStringLiteral("2") } }));
}

TEST_F(DatabaseTest, TableInfoListsColumnsAndIsEmptyForAMissingTable)
{
    QStringList names;
    for (const SqlRow& row : await(db->tableInfo(QStringLiteral("items"))))
        names.append(row.value(QStringLiteral("name")).toString());
    EXPECT_EQ(names, (QStringList { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("size") }));
    // SQLite answers with no rows, not an error, for a table that does not exist, so an empty list
    // is how a caller can tell.
    EXPECT_TRUE(await(db->tableInfo(QStringLiteral("no_such_table"))).isEmpty());
}

TEST_F(DatabaseTest, ConnectionRunsInWalModeWithUntrustedSchema)
{
    // Write-ahead logging is remembered in the database file, but trusted_schema belongs to the
    // connection and has to be set at each opening.
    EXPECT_EQ(await(db->rawQuery(QStringLiteral("PRAGMA journal_mode"))).first().first().toString(),
        QStringLiteral("wal"));
    EXPECT_EQ(await(db->rawQuery(QStringLiteral("PRAGMA trusted_schema"))).first().first().toLongLong(), 0);
}

TEST_F(DatabaseTest, TransactionCommitsTogetherOrRollsBackOnThrow)
{
    // The function's return value becomes the task's result. Returning commits, throwing rolls
    // back.
    const int inserted = await(db->transaction([](SqlExecutor& sql) {
        sql.insert(QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("a") } });
        sql.insert(QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("b") } });
        return 2;
    }));
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(count(), 2);

    // A type unrelated to the layer: it must reach the caller as it was thrown, not turned into a
    // DatabaseError.
    struct JobFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // Both statements succeed before the throw. If they were kept, only c would be left and the
    // count would be 1; the rollback brings a and b back.
    EXPECT_THROW(await(db->transaction([](SqlExecutor& sql) {
        sql.remove(QStringLiteral("items"));
        sql.insert(QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("c") } });
        throw JobFailed("stop");
    })),
        JobFailed);
    EXPECT_EQ(count(), 2);
    // The rollback must also end the transaction, or the next jobs on this connection would run
    // inside it.
    EXPECT_FALSE(await(db->run([](SqlExecutor& sql) { return sql.inTransaction(); })));
}

TEST_F(DatabaseTest, BatchIsAllOrNothing)
{
    await(db->batch({ { QStringLiteral("INSERT INTO items (id) VALUES (?)"), { QStringLiteral("a") } },
        { QStringLiteral("INSERT INTO items (id) VALUES (?)"), { QStringLiteral("b") } } }));
    EXPECT_EQ(count(), 2);
    // The row c goes in first, then a fails on the taken id. The count stays 2 only if c is undone
    // as well.
    EXPECT_THROW(
        await(db->batch({ { QStringLiteral("INSERT INTO items (id) VALUES (?)"), { QStringLiteral("c") } },
            { QStringLiteral("INSERT INTO items (id) VALUES (?)"), { QStringLiteral("a") } } })),
        DatabaseError);
    EXPECT_EQ(count(), 2);
}

// Issued while a transaction job runs, a statement waits for it and sees its commit.
TEST_F(DatabaseTest, StatementsWaitForARunningTransaction)
{
    // Records the order in which the two coroutines are resumed, not the order in which they were
    // started.
    std::vector<QString> finished;
    bool started = false;
    // Takes what it needs as parameters and not as captures: parameters are kept in the
    // coroutine's own frame, while captures live in the lambda object and are gone with it.
    auto slowTransaction = [](std::shared_ptr<Database> db, bool& started,
                               std::vector<QString>& finished) -> QCoro::Task<void> {
        co_await db->transaction([&started](SqlExecutor& sql) {
            sql.insert(QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("t1") } });
            started = true;
            // Holds the transaction half done, with t1 written and t2 not yet, to give the count
            // below time to be issued.
            QThread::msleep(50);
            sql.insert(QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("t2") } });
        });
        finished.push_back(QStringLiteral("transaction"));
    };
    auto countRows = [](std::shared_ptr<Database> db, std::vector<QString>& finished) -> QCoro::Task<qint64> {
        const QString sql = QStringLiteral("SELECT COUNT(*) AS n FROM items");
        auto query = db->rawQuery(sql);
        const SqlRows rows = co_await std::move(query);
        finished.push_back(QStringLiteral("query"));
        co_return rows.first().value(QStringLiteral("n")).toLongLong();
    };
    // A QCoro task starts running when it is called, so the transaction is queued here although it
    // is awaited only later.
    auto transaction = slowTransaction(db, started, finished);
    ASSERT_TRUE(waitUntil([&] { return started; }));
    const qint64 seen = await(countRows(db, finished));
    await(std::move(transaction));
    // Both rows or nothing: a count that slipped in between the two inserts would have seen 1.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(finished, (std::vector<QString> { QStringLiteral("transaction"), QStringLiteral("query") }));
}

TEST_F(DatabaseTest, StatementsRunInTheOrderIssued)
{
    // The tasks are kept without being awaited, so the inserts are queued one behind another and
    // the query is issued after the last of them.
    std::vector<QCoro::Task<qint64>> pending;
    for (int i = 0; i < 50; ++i)
        pending.push_back(db->insert(QStringLiteral("items"),
            { { QStringLiteral("id"), QString::number(i) }, { QStringLiteral("size"), i } }));
    // The rowid follows the order of insertion, so row i must hold size i. Ordering by id would
    // not show this, as the text \"10\" sorts before \"2\". The two -1 values leave the limit and
    // the offset out.
    auto rows = db->query(
        QStringLiteral("items"), { { QStringLiteral("size") }, {}, {}, QStringLiteral("rowid"), -1, -1 });
    const SqlRows all = await(std::move(rows));
    ASSERT_EQ(all.size(), 50) << "the query was queued after every insert";
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(all.at(i).value(QStringLiteral("size")).toLongLong(), i);
    // An insert that failed would throw here, when its task is awaited.
    for (auto& task : pending)
        await(std::move(task));
}

TEST_F(DatabaseTest, JobsRunOnTheWorkerAndResultsArriveOnTheCallingThread)
{
    auto probe = [](std::shared_ptr<Database> db) -> QCoro::Task<std::pair<bool, bool>> {
        QThread* const caller = QThread::currentThread();
        // The comparison inside the function is made where the job runs; the one after co_await is
        // made where the coroutine resumes.
        const bool onWorker
            = co_await db->run([caller](SqlExecutor&) { return QThread::currentThread() != caller; });
        co_return std::make_pair(onWorker, QThread::currentThread() == caller);
    };
    const auto [onWorker, backOnCaller] = await(probe(db));
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(backOnCaller);
    // The calling thread of this test is the application's main thread, so that is where the
    // results arrived.
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
}

TEST_F(DatabaseTest, ErrorsCarrySqliteText)
{
    struct Case {
        QString sql;
        QString expected;
    };
    // SQLite compiles only the first statement of a text and hands back the rest, so the last case
    // must be refused by the layer, or SELECT 2 would be dropped without a word.
    const Case cases[] = {
        { QStringLiteral("SELECT * FROM nowhere"), QStringLiteral("no such table: nowhere") },
        { QStringLiteral("SELEC 1"), QStringLiteral("syntax error") },
        { QStringLiteral("SELECT 1; SELECT 2"), QStringLiteral("more than one SQL statement") },
    };
    for (const Case& c : cases) {
        try {
            await(db->rawQuery(c.sql));
            ADD_FAILURE() << c.sql.toStdString();
        } catch (const DatabaseError& error) {
            // Only a part is compared, since SQLite puts the offending word in front of a syntax
            // error.
            EXPECT_TRUE(error.message().contains(c.expected)) << error.what();
        }
    }
    // Two arguments for one placeholder are an error; the extra one is not ignored.
    EXPECT_THROW(await(db->rawQuery(QStringLiteral("SELECT ?"), { 1, 2 })), DatabaseError);
}

TEST_F(DatabaseTest, AttachedFilesUseABoundPathAndAPlainAlias)
{
    // The quotes and the space in the name would break an ATTACH statement that had the path
    // joined into its text.
    const QString other = QDir(TestHomeListener::home()).filePath(QStringLiteral("other 'db'.db"));
    {
        // This connection is let go at the end of the block, before the other one attaches the
        // same file.
        auto second = await(Database::open(other));
        await(second->execute(QStringLiteral("CREATE TABLE t (v)")));
        await(second->insert(QStringLiteral("t"), { { QStringLiteral("v"), 7 } }));
    }
    // Attaching, reading and detaching form one job, so no other statement on this connection runs
    // while the alias exists.
    const qint64 v = await(db->run([other](SqlExecutor& sql) {
        sql.attachDatabase(other, QStringLiteral("foreign_db"));
        const qint64 value
            = sql.rawQuery(QStringLiteral("SELECT v FROM foreign_db.t")).first().first().toLongLong();
        sql.detachDatabase(QStringLiteral("foreign_db"));
        return value;
    }));
    EXPECT_EQ(v, 7);
    // The alias must be a plain name: one with a semicolon and a space is refused, not quoted and
    // used.
    EXPECT_THROW(
        await(db->run([other](SqlExecutor& sql) { sql.attachDatabase(other, QStringLiteral("x; DROP")); })),
        DatabaseError);
}

// Does not use the fixture, as opening is itself what is tested and must fail here.
TEST(DatabaseOpen, FailsWithSqliteTextWhenTheFileCannotBeOpened)
{
    const QString folder = QDir(TestHomeListener::home()).filePath(QStringLiteral("a_folder.db"));
    QDir().mkpath(folder);
    try {
        await(Database::open(folder));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("unable to open database file"));
    }

    const QString garbage = QDir(TestHomeListener::home()).filePath(QStringLiteral("garbage.db"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // QFile buffers what is written, so the file is closed to have all its bytes on disk before
    // SQLite reads them.
    file.close();
    try {
        await(Database::open(garbage));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("file is not a database"));
    }
    // A failed opening must leave the foreign file byte for byte as it was.
    QFile check(garbage);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray(4096, 'x'));
}

} // namespace

namespace {

// The order of the cases matters, as a statement prepared for one shape must not serve the next.
// The second and third have the same columns and the same id b but different tables: sent to items
// again, the third would fail on the taken id.
TEST_F(DatabaseTest, RowsOfChangingShapeAndTableEachWriteTheirOwnColumns)
{
    await(db->execute(QStringLiteral("CREATE TABLE others (id TEXT PRIMARY KEY, name TEXT, size INTEGER)")));
    struct Case {
        QString table;
        SqlRow row;
    };
    const Case cases[] = {
        { QStringLiteral("items"), { { QStringLiteral("id"), QStringLiteral("a") } } },
        { QStringLiteral("items"),
            { { QStringLiteral("id"), QStringLiteral("b") }, { QStringLiteral("size"), 2 } } },
        { QStringLiteral("others"),
            { { QStringLiteral("id"), QStringLiteral("b") }, { QStringLiteral("size"), 3 } } },
        { QStringLiteral("items"),
            { { QStringLiteral("id"), QStringLiteral("c") },
                { QStringLiteral("name"), QStringLiteral("n") } } },
    };
    for (const Case& c : cases)
        await(db->insert(c.table, c.row));
    // Read back only after all the inserts, so that a later one that wrote over an earlier row
    // would show.
    for (const Case& c : cases) {
        const SqlRows rows = await(
            db->query(c.table, { {}, QStringLiteral("id = ?"), { c.row.value(QStringLiteral("id")) } }));
        ASSERT_EQ(rows.size(), 1);
        // A column must be null exactly when the row did not name it, so no value of an earlier
        // insert may linger in it.
        for (const QString& column : { QStringLiteral("name"), QStringLiteral("size") })
            EXPECT_EQ(rows.first().value(column).isNull(), !c.row.contains(column)) << column.toStdString();
        // For a row without a size both sides are 0, because a null or missing value converts to
        // 0.
        EXPECT_EQ(rows.first().value(QStringLiteral("size")).toLongLong(),
            c.row.value(QStringLiteral("size")).toLongLong());
    }
}

} // namespace

TEST_F(DatabaseTest, SettlingFinishesQueuedJobsAndResumesTheirCallers)
{
    int finished = 0;
    // The connection and the id are taken by value, so they last while the coroutine is suspended.
    // The counter is only pointed to and must outlive the task. It rises after co_await, so it
    // counts resumed callers, not finished jobs.
    auto write = [](std::shared_ptr<Database> database, QString id, int* done) -> QCoro::Task<void> {
        auto inserting = database->insert(QStringLiteral("items"), { { QStringLiteral("id"), id } });
        co_await std::move(inserting);
        ++*done;
    };
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 5; ++i)
        writes.push_back(write(db, QString::number(i), &finished));
    EXPECT_GT(DatabaseJobs::pendingCount(), 0);
    // The test awaits none of the writes, so settle() itself has to finish the jobs and let their
    // coroutines resume on this thread. The 10 seconds are an upper bound, and true means that
    // nothing was left over.
    EXPECT_TRUE(DatabaseJobs::settle(std::chrono::seconds(10)));
    EXPECT_EQ(DatabaseJobs::pendingCount(), 0);
    EXPECT_EQ(finished, 5);
    // Nothing queued: settling returns at once.
    EXPECT_TRUE(DatabaseJobs::settle(std::chrono::milliseconds(0)));
    // A new statement still works after settling, and it finds the five rows.
    EXPECT_EQ(count(), 5);
}
