#pragma once

#include "core/sql_types.h"
#include "core/written_rows.h"

#include <QHash>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;
class WriteCollector;

// Synchronous access to one open connection. It lives on the database worker and is handed
// to the jobs that run there (Database::run / transaction); it must never be kept or used on
// another thread. Every value reaches SQL as a bound parameter; table and column names come
// from the program itself and are quoted as identifiers.
class SqlExecutor {
public:
    explicit SqlExecutor(sqlite3* db);
    ~SqlExecutor();
    SqlExecutor(const SqlExecutor&) = delete;
    SqlExecutor& operator=(const SqlExecutor&) = delete;

    // Runs one statement (rows it yields are dropped).
    void execute(const QString& sql, const QVariantList& args = {});
    // Runs one statement and returns its rows.
    SqlRows rawQuery(const QString& sql, const QVariantList& args = {});

    SqlRows query(const QString& table, const QueryOptions& options = {});
    // Returns the new row's rowid; 0 when an ignored conflict wrote nothing.
    qint64 insert(
        const QString& table, const SqlRow& values, ConflictAlgorithm conflict = ConflictAlgorithm::none);
    // Writes exactly the keys of `values` into the rows matching `where`; returns how many changed.
    int update(const QString& table, const SqlRow& values, const QString& where = {},
        const QVariantList& whereArgs = {}, ConflictAlgorithm conflict = ConflictAlgorithm::none);
    // Deletes the rows matching `where` (every row when empty); returns how many went.
    int remove(const QString& table, const QString& where = {}, const QVariantList& whereArgs = {});
    // Deletes every row of the main schema's `table` at once: SQLite drops the table's pages
    // instead of visiting each row (several times faster for a large table), and the write is
    // reported for the whole table. Returns how many went.
    int clearTable(const QString& table);
    // The rows of PRAGMA table_info for the table (cid, name, type, notnull, dflt_value, pk);
    // empty when the table does not exist.
    SqlRows tableInfo(const QString& table);

    int userVersion();
    void setUserVersion(int version);

    // Attaches a foreign database file under `alias` (a plain identifier). The connection runs
    // with trusted_schema off and in defensive mode, so the foreign schema cannot run
    // side-effecting functions or corrupt the file on purpose.
    void attachDatabase(const QString& path, const QString& alias);
    void detachDatabase(const QString& alias);

    // Starts hearing what the connection writes (WriteCollector); the app's database does from
    // its opening on.
    void collectWrites();
    // Rows of `table` that are written are told apart by `column` in the writes reported (the
    // app's tables by their conversation id); without it a write reports the whole table.
    void keyWritesBy(const QString& table, const QString& column);
    // What was written since the last call and is committed now (nothing without collectWrites).
    WrittenRows takeCommittedWrites();

    bool inTransaction() const;
    int changes() const;
    qint64 lastInsertRowId() const;

    sqlite3* handle() const { return db_; }

    // "name" with inner quotes doubled.
    static QString quoteIdentifier(const QString& name);

private:
    sqlite3_stmt* prepare(const QString& sql);
    void bindAll(sqlite3_stmt* statement, const QVariantList& args);
    [[noreturn]] void fail(int rc);
    int run(const QString& sql, const QVariantList& args, SqlRows* rows);

    QString insertSql(const QString& table, const SqlRow& values, ConflictAlgorithm conflict);

    sqlite3* db_;
    // The last INSERT text built, reused while rows of one shape are written in a row.
    struct InsertShape {
        QString table;
        QStringList columns;
        ConflictAlgorithm conflict = ConflictAlgorithm::none;
        QString sql;
    } lastInsert_;
    // Prepared statements kept for reuse, by SQL text; cleared when it grows large.
    QHash<QString, sqlite3_stmt*> cache_;
    std::unique_ptr<WriteCollector> writes_;
};
