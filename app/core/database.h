#pragma once

#include "core/sql_executor.h"
#include "core/sql_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class QThread;
class DatabaseWrites;

// One SQLite connection, driven by a worker thread of its own (the only thread the app starts).
//
// Every call is a job in one FIFO queue on that worker: jobs run one at a time in the order
// they were issued, and their results come back to the thread that opened the database (the
// UI thread) before the awaiting coroutine resumes. A transaction or a batch is one job, so
// statements issued while it runs simply wait behind it.
//
// Use from the opening thread only. Keep the shared_ptr alive while calls are pending (every
// call holds one itself).
class Database : public std::enable_shared_from_this<Database> {
public:
    // Opens the file (created when missing, with its folder) read-write in WAL mode, with
    // trusted_schema off and defensive mode on. Fails with DatabaseError carrying SQLite's text.
    static QCoro::Task<std::shared_ptr<Database>> open(QString path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString path() const { return path_; }

    // The notice of every committed write to this database, whoever made it (DatabaseWrites).
    DatabaseWrites* writes() const { return writes_; }

    QCoro::Task<void> execute(QString sql, QVariantList args = {});
    QCoro::Task<SqlRows> rawQuery(QString sql, QVariantList args = {});
    QCoro::Task<SqlRows> query(QString table, QueryOptions options = {});
    QCoro::Task<qint64> insert(
        QString table, SqlRow values, ConflictAlgorithm conflict = ConflictAlgorithm::none);
    QCoro::Task<int> update(QString table, SqlRow values, QString where = {}, QVariantList whereArgs = {},
        ConflictAlgorithm conflict = ConflictAlgorithm::none);
    QCoro::Task<int> remove(QString table, QString where = {}, QVariantList whereArgs = {});
    QCoro::Task<SqlRows> tableInfo(QString table);
    QCoro::Task<int> userVersion();
    // Runs the statements in order inside one transaction: all of them or none.
    QCoro::Task<void> batch(QList<SqlStatement> statements);

    // Runs `job(SqlExecutor&)` on the worker as one job and yields what it returns (or its
    // exception). The executor is only valid inside the job, on the worker: do not keep it,
    // do not capture UI objects, and do not await anything from inside.
    template <class F> auto run(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>;

    // Like run(), inside BEGIN IMMEDIATE ... COMMIT; an exception from the job rolls back and
    // reaches the caller unchanged.
    template <class F> auto transaction(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>;

    // As transaction(), but taking the write lock at once and exclusively.
    template <class F>
    auto exclusiveTransaction(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>;

private:
    template <class F> class WorkerCall;
    enum class TransactionMode { immediate, exclusive };

    explicit Database(QString path);
    // Queues `work` on the worker; it is handed the executor, or null when the connection is gone.
    void post(std::function<void(SqlExecutor*)> work);
    void resumeOnOwner(std::coroutine_handle<> handle);
    // Ends a job on the worker: what it wrote is announced first, then its caller resumes.
    void finishJob(SqlExecutor* executor, std::coroutine_handle<> handle);
    static void begin(SqlExecutor& executor, TransactionMode mode);
    static void commit(SqlExecutor& executor);
    static void rollbackQuietly(SqlExecutor& executor);

    template <class F>
    auto runInTransaction(F job, TransactionMode mode) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>;

    QString path_;
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr; // lives on thread_
    QObject* owner_ = nullptr; // lives on the opening thread; results are delivered through it
    DatabaseWrites* writes_ = nullptr; // lives on the opening thread
    std::unique_ptr<SqlExecutor> executor_; // touched on the worker only
};

// ---- template definitions ---------------------------------------------------------------

// Awaitable that runs one callable on the worker and resumes its coroutine on the owner thread.
template <class F> class Database::WorkerCall {
public:
    using Result = std::invoke_result_t<F&, SqlExecutor&>;

    WorkerCall(Database* db, F& job)
        : db_(db)
        , job_(job)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        db_->post([this, handle](SqlExecutor* executor) {
            try {
                if (!executor)
                    throw std::runtime_error("database is closed");
                if constexpr (std::is_void_v<Result>)
                    job_(*executor);
                else
                    result_.emplace(job_(*executor));
            } catch (...) {
                error_ = std::current_exception();
            }
            db_->finishJob(executor, handle);
        });
    }

    Result await_resume()
    {
        if (error_)
            std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result_);
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    Database* db_;
    F& job_;
    std::optional<Stored> result_;
    std::exception_ptr error_;
};

template <class F> auto Database::run(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>
{
    using Result = std::invoke_result_t<F&, SqlExecutor&>;
    const auto self = shared_from_this();
    // A named awaiter, not a temporary: GCC 12 may destroy a temporary awaiter twice.
    WorkerCall<F> call(this, job);
    if constexpr (std::is_void_v<Result>) {
        co_await call;
    } else {
        Result value = co_await call;
        co_return value;
    }
}

template <class F>
auto Database::runInTransaction(F job, TransactionMode mode)
    -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>
{
    using Result = std::invoke_result_t<F&, SqlExecutor&>;
    const auto self = shared_from_this();
    auto wrapped = [&job, mode](SqlExecutor& executor) -> Result {
        begin(executor, mode);
        try {
            if constexpr (std::is_void_v<Result>) {
                job(executor);
                commit(executor);
            } else {
                Result value = job(executor);
                commit(executor);
                return value;
            }
        } catch (...) {
            rollbackQuietly(executor);
            throw;
        }
    };
    WorkerCall<decltype(wrapped)> call(this, wrapped);
    if constexpr (std::is_void_v<Result>) {
        co_await call;
    } else {
        Result value = co_await call;
        co_return value;
    }
}

template <class F> auto Database::transaction(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>
{
    return runInTransaction(std::move(job), TransactionMode::immediate);
}

template <class F>
auto Database::exclusiveTransaction(F job) -> QCoro::Task<std::invoke_result_t<F&, SqlExecutor&>>
{
    return runInTransaction(std::move(job), TransactionMode::exclusive);
}
