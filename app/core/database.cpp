#include "core/database.h"

#include "core/database_error.h"
#include "core/database_jobs.h"
#include "core/database_writes.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

// Opens the connection on the worker and prepares it; throws DatabaseError and leaves nothing
// open on failure.
sqlite3* openConnection(const QString& path)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw DatabaseError(message, rc & 0xff, extended);
    }
    sqlite3_busy_timeout(db, 5000);
    // Guard against files whose schema was crafted elsewhere (backups, peers, imports that get
    // attached): no side-effecting SQL functions from schema objects, no deliberate corruption.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return db;
}

} // namespace

Database::Database(QString path)
    : path_(std::move(path))
{
    owner_ = new QObject();
    writes_ = new DatabaseWrites();
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("database"));
    worker_ = new QObject();
    worker_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

Database::~Database()
{
    // Stop the worker behind every job still queued, so those finish first. Without an
    // application object nothing can be queued any more; stop it directly.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            worker_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    else
        thread_->quit();
    thread_->wait();
    delete thread_;
    // The worker is gone, so the connection can be closed from here.
    if (executor_) {
        sqlite3* db = executor_->handle();
        executor_.reset();
        sqlite3_close_v2(db);
    }
    // Results and notices still queued for the owner are dropped with it.
    delete owner_;
    delete writes_;
}

void Database::post(std::function<void(SqlExecutor*)> work)
{
    QMetaObject::invokeMethod(
        worker_, [this, work = std::move(work), pending = DatabaseJobs::Pending()] { work(executor_.get()); },
        Qt::QueuedConnection);
}

void Database::finishJob(SqlExecutor* executor, std::coroutine_handle<> handle)
{
    if (executor) {
        WrittenRows rows = executor->takeCommittedWrites();
        // Queued ahead of the caller's resumption: whoever follows the tables has asked for its
        // re-read before the writer goes on.
        if (!rows.isEmpty()) {
            QMetaObject::invokeMethod(
                owner_,
                [writes = writes_, rows = std::move(rows), pending = DatabaseJobs::Pending()] {
                    writes->announce(rows);
                },
                Qt::QueuedConnection);
        }
    }
    resumeOnOwner(handle);
}

void Database::resumeOnOwner(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        owner_, [handle, pending = DatabaseJobs::Pending()] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<std::shared_ptr<Database>> Database::open(QString path)
{
    if (path != QLatin1String(":memory:"))
        AppPaths::ensureDir(QFileInfo(path).absolutePath());
    std::shared_ptr<Database> db(new Database(path));
    // The executor does not exist yet, so the opening job is posted by hand.
    struct Opening {
        Database* db;
        QString path;
        std::exception_ptr error;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            db->post([this, handle](SqlExecutor*) {
                try {
                    sqlite3* connection = openConnection(path);
                    auto executor = std::make_unique<SqlExecutor>(connection);
                    executor->collectWrites();
                    try {
                        executor->rawQuery(QStringLiteral("PRAGMA journal_mode=WAL"));
                        // A 64 MiB page cache keeps merges and searches over large histories
                        // off the disk; it roughly halves their time at 100,000 messages.
                        executor->execute(QStringLiteral("PRAGMA cache_size=-65536"));
                        // Copying the log back into the database every 4,000 pages (16 MiB)
                        // rather than every 1,000: a sync's batched merge dirties the same index
                        // pages in chunk after chunk, and each copy writes them out again.
                        executor->execute(QStringLiteral("PRAGMA wal_autocheckpoint=4000"));
                    } catch (...) {
                        executor.reset();
                        sqlite3_close_v2(connection);
                        throw;
                    }
                    db->executor_ = std::move(executor);
                } catch (...) {
                    error = std::current_exception();
                }
                db->resumeOnOwner(handle);
            });
        }
        void await_resume()
        {
            if (error)
                std::rethrow_exception(error);
        }
    };
    Opening opening { db.get(), path, {} };
    co_await opening;
    co_return db;
}

void Database::begin(SqlExecutor& executor, TransactionMode mode)
{
    executor.execute(mode == TransactionMode::exclusive ? QStringLiteral("BEGIN EXCLUSIVE")
                                                        : QStringLiteral("BEGIN IMMEDIATE"));
}

void Database::commit(SqlExecutor& executor)
{
    executor.execute(QStringLiteral("COMMIT"));
}

void Database::rollbackQuietly(SqlExecutor& executor)
{
    if (!executor.inTransaction())
        return;
    try {
        executor.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // The job's own error is the one worth reporting.
    }
}

QCoro::Task<void> Database::execute(QString sql, QVariantList args)
{
    co_await run([&](SqlExecutor& executor) { executor.execute(sql, args); });
}

QCoro::Task<SqlRows> Database::rawQuery(QString sql, QVariantList args)
{
    SqlRows rows = co_await run([&](SqlExecutor& executor) { return executor.rawQuery(sql, args); });
    co_return rows;
}

QCoro::Task<SqlRows> Database::query(QString table, QueryOptions options)
{
    SqlRows rows = co_await run([&](SqlExecutor& executor) { return executor.query(table, options); });
    co_return rows;
}

QCoro::Task<qint64> Database::insert(QString table, SqlRow values, ConflictAlgorithm conflict)
{
    const qint64 id
        = co_await run([&](SqlExecutor& executor) { return executor.insert(table, values, conflict); });
    co_return id;
}

QCoro::Task<int> Database::update(
    QString table, SqlRow values, QString where, QVariantList whereArgs, ConflictAlgorithm conflict)
{
    const int changed = co_await run(
        [&](SqlExecutor& executor) { return executor.update(table, values, where, whereArgs, conflict); });
    co_return changed;
}

QCoro::Task<int> Database::remove(QString table, QString where, QVariantList whereArgs)
{
    const int removed
        = co_await run([&](SqlExecutor& executor) { return executor.remove(table, where, whereArgs); });
    co_return removed;
}

QCoro::Task<SqlRows> Database::tableInfo(QString table)
{
    SqlRows rows = co_await run([&](SqlExecutor& executor) { return executor.tableInfo(table); });
    co_return rows;
}

QCoro::Task<int> Database::userVersion()
{
    const int version = co_await run([](SqlExecutor& executor) { return executor.userVersion(); });
    co_return version;
}

QCoro::Task<void> Database::batch(QList<SqlStatement> statements)
{
    co_await transaction([&](SqlExecutor& executor) {
        for (const SqlStatement& statement : std::as_const(statements))
            executor.execute(statement.sql, statement.args);
    });
}
