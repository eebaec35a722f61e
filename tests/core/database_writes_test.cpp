/*
 * Checks that SQLite writes made through a database object are announced as notices naming the
 * tables and key values they reached. The fixture keys one table by a column and gathers the
 * notices into a list; the tests run SQL jobs and compare that list, turned into short strings,
 * with what they expect. Seeding is announced too, so the list has to be emptied before the write
 * under test. The outcomes follow commits: rolled-back work is left out, and open work waits.
 */
#include "core/database.h"
#include "core/database_writes.h"
#include "core/write_collector.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

// A database whose table `rows` is keyed by its column `conv`, beside a table `loose` without a
// key, and the notices it sends.
class DatabaseWritesTest : public ::testing::Test {
protected:
    // The table has to exist before its key column is named. The slot is connected last, after the
    // setup's own statements. The second file gets the same columns in the same order, and its
    // handle goes out of scope at the end of the block, before a test attaches that file.
    void SetUp() override
    {
        const QDir home(TestHomeListener::home());
        db = await(Database::open(home.filePath(QStringLiteral("writes.db"))));
        otherPath = home.filePath(QStringLiteral("other.db"));
        await(db->run([](SqlExecutor& sql) {
            sql.execute(QStringLiteral("CREATE TABLE rows (id TEXT PRIMARY KEY, v TEXT, conv TEXT)"));
            sql.execute(QStringLiteral("CREATE TABLE loose (x)"));
            sql.keyWritesBy(QStringLiteral("rows"), QStringLiteral("conv"));
        }));
        {
            auto other = await(Database::open(otherPath));
            await(
                other->execute(QStringLiteral("CREATE TABLE rows (id TEXT PRIMARY KEY, v TEXT, conv TEXT)")));
        }
        QObject::connect(db->writes(), &DatabaseWrites::written, db->writes(),
            [this](const WrittenRows& rows) { notices.append(rows); });
    }

    // Row ids count from r1 in list order: c1, c2 gives r1 under c1 and r2 under c2. Cases that
    // replace r1 or collide with it rely on this. An empty list inserts nothing.
    void seed(const QStringList& convs)
    {
        await(db->run([convs](SqlExecutor& sql) {
            for (int i = 0; i < convs.size(); ++i)
                sql.execute(QStringLiteral("INSERT INTO rows (id, v, conv) VALUES (?, 'v', ?)"),
                    { QStringLiteral("r%1").arg(i + 1), convs[i] });
        }));
    }

    // What the notices said, as "table:key,key" or "table:*" for a whole table, one per notice.
    QStringList said() const
    {
        QStringList out;
        for (const WrittenRows& rows : notices) {
            QStringList parts;
            QStringList tables = rows.tables();
            tables.sort();
            for (const QString& table : tables) {
                if (rows.touchesUnkeyed(table)) {
                    parts << table + QStringLiteral(":*");
                    continue;
                }
                QStringList keys = rows.keys(table).values();
                keys.sort();
                parts << table + QLatin1Char(':') + keys.join(QLatin1Char(','));
            }
            out << parts.join(QLatin1Char(' '));
        }
        return out;
    }

    std::shared_ptr<Database> db;
    QString otherPath;
    QList<WrittenRows> notices;
};

TEST_F(DatabaseWritesTest, EveryCommittedWriteIsAnnouncedWithTheKeysItReached)
{
    struct Case {
        const char* name;
        QStringList seeded;
        std::function<void(SqlExecutor&)> job;
        QStringList expected; // one entry per notice
    };
    const Case cases[] = {
        { "an insert", {},
            [](SqlExecutor& sql) {
                sql.insert(QStringLiteral("rows"),
                    { { QStringLiteral("id"), QStringLiteral("n") },
                        { QStringLiteral("conv"), QStringLiteral("c1") } });
            },
            { QStringLiteral("rows:c1") } },
        { "an update of two conversations",
            { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3") },
            [](SqlExecutor& sql) {
                // c3 is seeded but not matched, so a notice that named every key in the table
                // would fail here.
                sql.execute(QStringLiteral("UPDATE rows SET v = 'w' WHERE conv IN ('c1', 'c2')"));
            },
            { QStringLiteral("rows:c1,c2") } },
        { "a delete of every row, as a restore clears a table",
            { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3") },
            [](SqlExecutor& sql) { sql.execute(QStringLiteral("DELETE FROM rows")); },
            { QStringLiteral("rows:c1,c2,c3") } },
        { "a whole table cleared at once, as a restore clears it",
            { QStringLiteral("c1"), QStringLiteral("c2") },
            [](SqlExecutor& sql) { EXPECT_EQ(sql.clearTable(QStringLiteral("rows")), 2); },
            { QStringLiteral("rows:*") } },
        { "an empty table cleared", {}, [](SqlExecutor& sql) { sql.clearTable(QStringLiteral("rows")); },
            {} },
        { "a replace that moves a row to another conversation", { QStringLiteral("c1") },
            [](SqlExecutor& sql) {
                // The id r1 already belongs to the seeded row under c1. REPLACE removes that row
                // and inserts the new one under c2, so readers of both conversations have to hear
                // of it.
                sql.execute(
                    QStringLiteral("INSERT OR REPLACE INTO rows (id, v, conv) VALUES ('r1', 'w', 'c2')"));
            },
            { QStringLiteral("rows:c1,c2") } },
        { "an update of the key itself", { QStringLiteral("c1") },
            [](SqlExecutor& sql) { sql.execute(QStringLiteral("UPDATE rows SET conv = 'c9'")); },
            { QStringLiteral("rows:c1,c9") } },
        { "a copy from an attached file, as a merge writes", {},
            [this](SqlExecutor& sql) {
                // The three writes commit one by one, yet the job yields a single notice. SELECT *
                // copies by position, so both files need the same column order. The detach comes
                // outside a transaction because SQLite refuses to detach inside one.
                sql.attachDatabase(otherPath, QStringLiteral("snap"));
                sql.execute(QStringLiteral("INSERT INTO snap.rows (id, v, conv) VALUES ('s1', 'v', 'c5')"));
                sql.execute(QStringLiteral("INSERT INTO main.rows SELECT * FROM snap.rows"));
                sql.execute(QStringLiteral("DELETE FROM snap.rows"));
                sql.detachDatabase(QStringLiteral("snap"));
            },
            { QStringLiteral("rows:c5") } },
        { "a table without a key", {},
            [](SqlExecutor& sql) { sql.execute(QStringLiteral("INSERT INTO loose (x) VALUES (1)")); },
            { QStringLiteral("loose:*") } },
        { "temporary tables are nobody's data", {},
            [](SqlExecutor& sql) {
                sql.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS marks (id TEXT)"));
                sql.execute(QStringLiteral("INSERT INTO temp.marks (id) VALUES ('x')"));
                sql.execute(QStringLiteral("DELETE FROM temp.marks"));
            },
            {} },
        { "a read", { QStringLiteral("c1") },
            [](SqlExecutor& sql) { sql.rawQuery(QStringLiteral("SELECT * FROM rows")); }, {} },
        { "an update that matches nothing", { QStringLiteral("c1") },
            [](SqlExecutor& sql) {
                sql.execute(QStringLiteral("UPDATE rows SET v = 'w' WHERE conv = 'none'"));
            },
            {} },
        { "more conversations than a notice names", {},
            [](SqlExecutor& sql) {
                // The loop runs from 0 to maxKeys inclusive, one distinct key more than a notice
                // names: a limit of 3 would give c0 to c3, four keys. The explicit transaction
                // puts them into one commit, and the notice then falls back to the whole table.
                sql.execute(QStringLiteral("BEGIN"));
                for (int i = 0; i <= WrittenRows::maxKeys; ++i)
                    sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES (?, ?)"),
                        { QStringLiteral("b%1").arg(i), QStringLiteral("c%1").arg(i) });
                sql.execute(QStringLiteral("COMMIT"));
            },
            { QStringLiteral("rows:*") } },
        { "a key longer than any conversation id", {},
            [](SqlExecutor& sql) {
                // An x is one byte in UTF-8, so this key is one byte over the limit. The notice
                // does not cut it short or leave the write out; it marks the whole table instead,
                // which still covers the row.
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('n', ?)"),
                    { QString(WriteCollector::maxKeyBytes + 1, QLatin1Char('x')) });
            },
            { QStringLiteral("rows:*") } },
        { "a committed transaction, then one rolled back in the same job", {},
            [](SqlExecutor& sql) {
                // Undoing the second transaction must drop c2 from what is to be announced while
                // c1, committed earlier in the same job, stays.
                sql.execute(QStringLiteral("BEGIN"));
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('k', 'c1')"));
                sql.execute(QStringLiteral("COMMIT"));
                sql.execute(QStringLiteral("BEGIN"));
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('u', 'c2')"));
                sql.execute(QStringLiteral("ROLLBACK"));
            },
            { QStringLiteral("rows:c1") } },
        { "a write on its own, then a statement that fails and is undone", { QStringLiteral("c1") },
            [](SqlExecutor& sql) {
                // Outside a transaction this insert commits by itself, so the failure after it
                // must not take c3 away. The exception is caught inside the job, which therefore
                // ends normally.
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('k', 'c3')"));
                // r1 is there already: the insert fails, and SQLite undoes its implicit transaction.
                EXPECT_ANY_THROW(
                    sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('r1', 'c4')")));
            },
            { QStringLiteral("rows:c3") } },
        { "a committed write, then a transaction left open for a later job", {},
            [](SqlExecutor& sql) {
                // c5 is committed before BEGIN, while c6 is still pending when the job ends. The
                // notice may name just c5; the loop below rolls the open transaction back.
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('k', 'c5')"));
                sql.execute(QStringLiteral("BEGIN"));
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('u', 'c6')"));
            },
            { QStringLiteral("rows:c5") } },
        { "a schema changed within the job", {},
            [](SqlExecutor& sql) {
                // With the table altered in the same job, the write is told as the whole table.
                // The added column outlives the case: rows then has four columns, and the SELECT *
                // copy from the three-column attached file would fail, so that case has to come
                // before this one.
                sql.execute(QStringLiteral("ALTER TABLE rows ADD COLUMN extra TEXT"));
                sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('n', 'c1')"));
            },
            { QStringLiteral("rows:*") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the previous case are removed first, or ids such as k and n would collide with
        // those left behind. These deletes and the seeding can send notices of their own, hence
        // the clear that follows.
        await(db->execute(QStringLiteral("DELETE FROM rows")));
        await(db->execute(QStringLiteral("DELETE FROM loose")));
        seed(c.seeded);
        notices.clear();
        std::function<void(SqlExecutor&)> job = c.job;
        await(db->run([job](SqlExecutor& sql) { job(sql); }));
        EXPECT_EQ(said(), c.expected);
        // A transaction a job left open ends here, unannounced.
        await(db->run([](SqlExecutor& sql) {
            // SQLite reports an error for ROLLBACK when no transaction is open, so the state is
            // asked first.
            if (sql.inTransaction())
                sql.execute(QStringLiteral("ROLLBACK"));
        }));
        // Each job is told on its own: the next write is keyed again.
        notices.clear();
        // After a case that ended in "rows:*" this shows that the fallback does not stick, and
        // after the open transaction that c6 is not carried over.
        await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('after', 'c7')")));
        EXPECT_EQ(said(), QStringList { QStringLiteral("rows:c7") });
    }
}

TEST_F(DatabaseWritesTest, ARolledBackTransactionAnnouncesNothingAndAnOpenOneWaitsForItsCommit)
{
    EXPECT_THROW(await(db->transaction([](SqlExecutor& sql) {
        sql.execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('gone', 'c1')"));
        throw std::runtime_error("changed my mind");
    })),
        std::runtime_error);
    EXPECT_TRUE(notices.isEmpty());

    // Statements of one transaction issued as jobs of their own: the notice follows the commit.
    await(db->execute(QStringLiteral("BEGIN IMMEDIATE")));
    await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('a', 'c1')")));
    await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('b', 'c2')")));
    EXPECT_TRUE(notices.isEmpty());
    // The keys of both earlier jobs are joined into a single notice at the commit: one entry with
    // c1 and c2, not two entries.
    await(db->execute(QStringLiteral("COMMIT")));
    EXPECT_EQ(said(), QStringList { QStringLiteral("rows:c1,c2") });
}

TEST_F(DatabaseWritesTest, TheNoticeArrivesBeforeTheWriterGoesOn)
{
    // Whoever follows the table asks for its re-read before the awaiting writer continues, so a
    // read issued after the write finds a notice already handled.
    bool heard = false;
    QObject::connect(db->writes(), &DatabaseWrites::written, db->writes(), [&] { heard = true; });
    // The lambda takes what it needs as parameters, since these are copied into the coroutine
    // frame while captures would live in the lambda object. The two pointers refer to locals that
    // outlive the await below.
    auto writing = [](std::shared_ptr<Database> target, bool* heardBefore, bool* flag) -> QCoro::Task<void> {
        auto inserting = target->insert(QStringLiteral("rows"),
            { { QStringLiteral("id"), QStringLiteral("x") },
                { QStringLiteral("conv"), QStringLiteral("c1") } });
        // The flag is sampled straight after resumption. Testing it once the outer await has
        // returned would prove less, since the notice could have come in between.
        co_await std::move(inserting);
        *heardBefore = *flag;
    };
    bool heardBefore = false;
    await(writing(db, &heardBefore, &heard));
    EXPECT_TRUE(heardBefore);
}

TEST_F(DatabaseWritesTest, AKeyColumnMovedByARebuiltTableIsFoundAgain)
{
    await(db->run([](SqlExecutor& sql) {
        sql.execute(QStringLiteral("DROP TABLE rows"));
        sql.execute(QStringLiteral("CREATE TABLE rows (conv TEXT, id TEXT PRIMARY KEY, v TEXT)"));
    }));
    notices.clear();
    // The rebuild moved conv from the third column to the first. Read at its old position, the key
    // would now come from v, which this insert leaves null. The second insert checks that the
    // column is still found after the first write.
    await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('a', 'c3')")));
    EXPECT_EQ(said(), QStringList { QStringLiteral("rows:c3") });
    notices.clear();
    await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES ('b', 'c4')")));
    EXPECT_EQ(said(), QStringList { QStringLiteral("rows:c4") });
}

// A job that only changes the schema writes no row; the first write after it still names the
// rows it reached, so that one conversation's write wakes that conversation's readers only.
TEST_F(DatabaseWritesTest, TheWriteAfterASchemaOnlyJobIsKeyed)
{
    struct Case {
        const char* name;
        std::function<void(SqlExecutor&)> job;
    };
    const Case cases[] = {
        { "a table created after the keys were looked up",
            [](SqlExecutor& sql) {
                sql.keyWritesBy(QStringLiteral("rows"), QStringLiteral("conv"));
                sql.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS held (id INTEGER PRIMARY KEY)"));
            } },
        { "a column added to another table",
            [](SqlExecutor& sql) { sql.execute(QStringLiteral("ALTER TABLE loose ADD COLUMN y TEXT")); } },
        { "an index created",
            [](SqlExecutor& sql) {
                sql.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS rows_v ON rows (v)"));
            } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void(SqlExecutor&)> job = c.job;
        await(db->run([job](SqlExecutor& sql) { job(sql); }));
        notices.clear();
        // Rows stay between cases, so the counter gives each a new id and key: s1 with c1, then s2
        // with c2. Reusing s1 would break the primary key.
        const QString conv = QStringLiteral("c%1").arg(++n);
        await(db->execute(QStringLiteral("INSERT INTO rows (id, conv) VALUES (?, ?)"),
            { QStringLiteral("s%1").arg(n), conv }));
        EXPECT_EQ(said(), QStringList { QStringLiteral("rows:") + conv });
    }
}

} // namespace
