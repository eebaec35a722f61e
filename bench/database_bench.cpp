// Measures the database layer against plain sqlite3 on the same work: 100,000 message-sized
// rows inserted in batches (one transaction each), read back conversation by conversation,
// and the cost of the worker round trip for one tiny statement.

#include "core/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

// Has to be a multiple of kBatch, as both insert loops run over whole batches and index the rows
// without a bounds check. It also gives each of the 100 conversations 1,000 rows.
constexpr int kRows = 100000;
constexpr int kBatch = 1000;
constexpr int kConversations = 100;
constexpr int kHops = 10000;

// Both sides create this same table, so they do the same work. The text primary key brings an
// index of its own, which every insert has to maintain as well.
const char* kCreate
    = "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, "
      "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER, "
      "version_vector TEXT NOT NULL, device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, "
      "pinned INTEGER NOT NULL DEFAULT 0)";
// Serves both the filter on the conversation and the order by time, so the reads need no separate
// sort. It is created before the inserts, and its upkeep is therefore part of the insert time.
const char* kIndex
    = "CREATE INDEX idx_messages_conversation_created ON chat_messages (conversation_id, created_at)";

// A message row of typical size: ~600 bytes of mixed text plus ids and a version vector.
SqlRow messageRow(int i)
{
    static const QString body = QString::fromUtf8(
        "这是一条用于测量的消息，内容长度接近普通的聊天回复。The quick brown fox jumps over the lazy dog, "
        "and then explains at some length why it did so, with a list: one, two, three. ");
    // Row 42 gets the id "msg-00000042-32589", as 42 * 7919 % 100003 = 32589, belongs to conv-42
    // and carries version 3. The padded number keeps ids unique, and the product stays below the
    // int limit up to the last row. Values are either strings or integers, which the binding in
    // runRaw depends on.
    return SqlRow {
        { QStringLiteral("id"),
            QStringLiteral("msg-%1-%2").arg(i, 8, 10, QLatin1Char('0')).arg(i * 7919 % 100003) },
        { QStringLiteral("conversation_id"), QStringLiteral("conv-%1").arg(i % kConversations) },
        { QStringLiteral("role"), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user") },
        { QStringLiteral("content"), body + body + QString::number(i) },
        { QStringLiteral("attachments"), QStringLiteral("[]") },
        { QStringLiteral("created_at"), qint64(1700000000000LL + i) },
        { QStringLiteral("updated_at"), qint64(1700000000000LL + i) },
        { QStringLiteral("version_vector"), QStringLiteral("{\"device-a\":%1}").arg(i % 5 + 1) },
        { QStringLiteral("device_id"), QStringLiteral("device-a") },
        { QStringLiteral("deleted"), 0 },
        { QStringLiteral("pinned"), 0 },
    };
}

// The times are totals in milliseconds for a whole phase, not per row; hopMs covers all kHops
// statements. print() does the conversion.
struct Figures {
    double insertMs = 0;
    double readMs = 0;
    qint64 rowsRead = 0;
    double hopMs = 0;
};

// Accepts the three codes that mean success, since a step reports a row or completion instead of
// SQLITE_OK. Anything else ends the program, so no figures are printed from a run that failed
// here.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The same work with plain sqlite3 on the calling thread.
Figures runRaw(const QString& path, const std::vector<SqlRow>& rows)
{
    Figures f;
    sqlite3* db = nullptr;
    check(sqlite3_open(QFile::encodeName(path).constData(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, kIndex, nullptr, nullptr, nullptr), db);

    // The first row decides the column order. The binding loop below fills the placeholders by
    // position, so every row has to hold the same keys and iterate in this same order.
    const QStringList columns = rows.front().keys();
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    const QByteArray insertSql = QStringLiteral("INSERT INTO chat_messages (%1) VALUES (%2)")
                                     .arg(columns.join(QLatin1String(", ")), marks.join(QLatin1String(", ")))
                                     .toUtf8();
    sqlite3_stmt* insert = nullptr;
    // Prepared once and before the clock starts, so parsing the statement is not in the insert
    // time.
    check(sqlite3_prepare_v2(db, insertSql.constData(), -1, &insert, nullptr), db);

    QElapsedTimer timer;
    timer.start();
    // A hundred transactions of 1,000 rows each. Without the explicit BEGIN every insert would be
    // a transaction of its own, and the commits would dominate the figure.
    for (int start = 0; start < kRows; start += kBatch) {
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        for (int i = start; i < start + kBatch; ++i) {
            int index = 1;
            for (const QVariant& value : rows[i]) {
                // Whatever is not a string is bound as a 64-bit integer. A new column of another
                // type, such as a real number, would need its own branch.
                if (value.metaType().id() == QMetaType::QString) {
                    const QByteArray text = value.toString().toUtf8();
                    // SQLITE_TRANSIENT makes SQLite take a copy. This is needed because the UTF-8
                    // buffer is gone at the end of this block, before the statement is stepped.
                    sqlite3_bind_text(insert, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(insert, index, value.toLongLong());
                }
                ++index;
            }
            check(sqlite3_step(insert), db);
            // A statement has to be reset before it can be bound and run again. Old bindings
            // survive the reset, but the next row overwrites all of them.
            sqlite3_reset(insert);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    f.insertMs = timer.nsecsElapsed() / 1e6;
    sqlite3_finalize(insert);

    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db,
              "SELECT * FROM chat_messages WHERE conversation_id = ? AND deleted = 0 "
              "ORDER BY created_at ASC",
              -1, &select, nullptr),
        db);
    // Restarted after the statement is prepared, so the read time covers binding, stepping and
    // building the rows.
    timer.restart();
    for (int c = 0; c < kConversations; ++c) {
        const QByteArray id = QStringLiteral("conv-%1").arg(c).toUtf8();
        sqlite3_bind_text(select, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        const int columnCount = sqlite3_column_count(select);
        QStringList names;
        for (int col = 0; col < columnCount; ++col)
            names.append(QString::fromUtf8(sqlite3_column_name(select, col)));
        // Materialise the conversation as the app does: a list of maps of column name to value.
        SqlRows found;
        while (sqlite3_step(select) == SQLITE_ROW) {
            SqlRow row;
            for (int col = 0; col < columnCount; ++col) {
                const QString& name = names.at(col);
                // Integers keep their type and everything else is read as text, which suits this
                // table of text and integer columns.
                if (sqlite3_column_type(select, col) == SQLITE_INTEGER)
                    row.insert(name, QVariant::fromValue<qint64>(sqlite3_column_int64(select, col)));
                else
                    row.insert(name,
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, col)),
                            sqlite3_column_bytes(select, col)));
            }
            found.append(std::move(row));
        }
        f.rowsRead += found.size();
        // Ends the finished query; binding the next conversation's id to a statement that is still
        // active would be refused.
        sqlite3_reset(select);
    }
    f.readMs = timer.nsecsElapsed() / 1e6;
    sqlite3_finalize(select);

    sqlite3_stmt* one = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT 1", -1, &one, nullptr), db);
    // The baseline for the round trip: the same tiny statement, prepared once and run on this
    // thread without any handover.
    timer.restart();
    for (int i = 0; i < kHops; ++i) {
        sqlite3_step(one);
        sqlite3_reset(one);
    }
    f.hopMs = timer.nsecsElapsed() / 1e6;
    sqlite3_finalize(one);
    // All three statements are finalized by now. sqlite3_close refuses to close a connection that
    // still has open ones.
    sqlite3_close(db);
    return f;
}

// Mirrors the phases of runRaw through the database layer. The path is taken by value, so the
// coroutine owns it across suspensions; the rows are only pointed to and must outlive the run,
// which main ensures by waiting for it.
QCoro::Task<Figures> runAsync(QString path, const std::vector<SqlRow>* rows)
{
    Figures f;
    auto opening = Database::open(path);
    std::shared_ptr<Database> db = co_await std::move(opening);
    const QString create = QString::fromLatin1(kCreate);
    const QString index = QString::fromLatin1(kIndex);
    auto made = db->batch({ { create, {} }, { index, {} } });
    co_await std::move(made);

    QElapsedTimer timer;
    timer.start();
    for (int start = 0; start < kRows; start += kBatch) {
        // Captures the pointer and the start index by value, so nothing in it refers to the loop
        // variable. Each transaction is awaited before the next is begun, so the batches run one
        // after another as on the plain side.
        auto batch = db->transaction([rows, start](SqlExecutor& sql) {
            for (int i = start; i < start + kBatch; ++i)
                sql.insert(QStringLiteral("chat_messages"), (*rows)[i]);
        });
        co_await std::move(batch);
    }
    f.insertMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    for (int c = 0; c < kConversations; ++c) {
        // The same filter and order as the prepared statement in runRaw, so both sides should
        // report the same number of rows.
        QueryOptions options;
        options.where = QStringLiteral("conversation_id = ? AND deleted = 0");
        options.whereArgs = { QStringLiteral("conv-%1").arg(c) };
        options.orderBy = QStringLiteral("created_at ASC");
        auto query = db->query(QStringLiteral("chat_messages"), options);
        const SqlRows found = co_await std::move(query);
        f.rowsRead += found.size();
    }
    f.readMs = timer.nsecsElapsed() / 1e6;

    const QString one = QStringLiteral("SELECT 1");
    timer.restart();
    // One statement at a time, each awaited, so the total is the sum of full round trips and not
    // of statements queued together.
    for (int i = 0; i < kHops; ++i) {
        auto query = db->rawQuery(one);
        co_await std::move(query);
    }
    f.hopMs = timer.nsecsElapsed() / 1e6;
    co_return f;
}

// Turns totals into rates: 100,000 rows in 500 ms are 200,000 rows/s, and 200 ms for 10,000
// statements are 20 us each.
void print(const char* name, const Figures& f)
{
    std::printf("%-6s insert %8.1f ms  %9.0f rows/s | read %8.1f ms  %9.0f rows/s (%lld rows) | "
                "%d x SELECT 1 %7.1f ms  %6.2f us each\n",
        name, f.insertMs, kRows / (f.insertMs / 1000), f.readMs, f.rowsRead / (f.readMs / 1000),
        static_cast<long long>(f.rowsRead), kHops, f.hopMs, f.hopMs * 1000 / kHops);
}

// Takes the minimum of each phase on its own, so the result can combine phases from different
// rounds. The row count is carried over from the first argument, as every round reads the same
// data.
Figures best(const Figures& a, const Figures& b)
{
    return Figures { std::min(a.insertMs, b.insertMs), std::min(a.readMs, b.readMs), a.rowsRead,
        std::min(a.hopMs, b.hopMs) };
}

} // namespace

// Usage: database_bench [folder]. The files go to a fresh temporary folder inside `folder`
// (default: the system's temporary folder). Each side runs three times; the best time counts,
// which keeps other load on the machine out of the comparison.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // The six X are replaced to give a unique name, and the folder is removed with its databases
    // when this object is destroyed.
    QTemporaryDir dir(QDir(parent).filePath(QStringLiteral("database_bench-XXXXXX")));
    std::vector<SqlRow> rows;
    rows.reserve(kRows);
    // Built once before any clock runs and shared by both sides in all rounds.
    for (int i = 0; i < kRows; ++i)
        rows.push_back(messageRow(i));

    constexpr int kRounds = 3;
    Figures raw;
    Figures async;
    for (int round = 0; round < kRounds; ++round) {
        // Each round gets a new file, since CREATE TABLE would fail on a database that already has
        // the table.
        const Figures r = runRaw(QDir(dir.path()).filePath(QStringLiteral("raw%1.db").arg(round)), rows);
        Figures a;
        // Blocks until the coroutine is done, so `a` is filled when the next line runs. Path and
        // pointers are parameters and not captures, which keeps them in the coroutine's frame.
        // Exceptions are caught inside and end the program with code 1, like a failed check on the
        // plain side.
        QCoro::waitFor([](QString path, const std::vector<SqlRow>* rows, Figures* out) -> QCoro::Task<void> {
            try {
                auto run = runAsync(path, rows);
                *out = co_await std::move(run);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "database layer failed: %s\n", error.what());
                std::exit(1);
            }
        }(QDir(dir.path()).filePath(QStringLiteral("layer%1.db").arg(round)), &rows, &a));
        // The first round is taken as it is: the zeros of a fresh Figures would otherwise win
        // every minimum.
        raw = round == 0 ? r : best(raw, r);
        async = round == 0 ? a : best(async, a);
    }

    std::printf("%d rows in batches of %d, read back by %d conversations, best of %d, in %s\n", kRows, kBatch,
        kConversations, kRounds, qPrintable(parent));
    print("sqlite", raw);
    print("layer", async);
    // Above 1 the layer is slower; 300 ms against 200 ms prints 1.50x.
    std::printf("ratio layer/sqlite: insert %.2fx, read %.2fx (target <= 1.5x)\n",
        async.insertMs / raw.insertMs, async.readMs / raw.readMs);
    // Subtracting the plain time removes the cost of the statement itself. With 200 ms against 5
    // ms, 195 * 1000 / 10000 gives 19.5 us for the round trip and the layer's own work.
    std::printf("worker hop overhead per statement: %.2f us\n", (async.hopMs - raw.hopMs) * 1000 / kHops);
    return 0;
}
