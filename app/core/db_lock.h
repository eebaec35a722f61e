#pragma once

#include "base/di/provider.h"
#include "base/exit_waits.h"
#include "base/time_limit.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The app-wide queue for whole-database work (snapshot copies and merges, backups, restores):
// two jobs never overlap, they start in the order `run` was called, and a job that fails or
// throws gives its error to its own caller only — the next job starts as usual.
//
// A caller waits for its job at most kTurnLimit from the job's start: then it gets
// TimeLimitExceeded, while the job keeps its turn to its own end (a merge still writing must not
// meet a restore or another merge); the next job starts only then. Every wait inside a job ends
// by itself: database and file work, and a question to the user by its answer time-out. Not
// re-entrant: a job that submits another job to the same lock and awaits it waits for itself;
// jobs must not do that.
//
// Ordinary store reads and writes do not go through the lock. UI thread only.
class DbLock {
public:
    // Copying, merging or restoring the largest database a sync or an import takes in (1 GiB)
    // is minutes of work on the database's own thread; a job still running after this has met
    // something far slower than it should be, and its caller is told so instead of waiting with it.
    static constexpr std::chrono::minutes kTurnLimit { 30 };

    DbLock();

    // Tests shorten the limit.
    void setTurnLimit(std::chrono::milliseconds limit) { turnLimit_ = limit; }

    // `job` is a callable without arguments returning QCoro::Task<T>; yields its result or error.
    template <class Job> auto run(Job job) -> std::invoke_result_t<Job&>;

private:
    // Completes once; awaiting it after completion does not suspend.
    class Signal {
    public:
        void complete();
        bool completed() const { return completed_; }

        struct Awaiter {
            Signal* signal;
            bool await_ready() const noexcept { return signal->completed_; }
            void await_suspend(std::coroutine_handle<> handle) { signal->waiters_.push_back(handle); }
            void await_resume() const noexcept { }
        };

    private:
        bool completed_ = false;
        std::vector<std::coroutine_handle<>> waiters_;
    };

    // Completes the job's signal however the job ends.
    struct Release {
        std::shared_ptr<Signal> signal;
        ~Release() { signal->complete(); }
    };

    std::shared_ptr<Signal> tail_;
    std::chrono::milliseconds turnLimit_ { kTurnLimit };
};

template <class Job> auto DbLock::run(Job job) -> std::invoke_result_t<Job&>
{
    using Result = typename std::invoke_result_t<Job&>::value_type;
    // Swap in this job's signal before anything is awaited, so the order of calls is the order of jobs.
    auto previous = std::exchange(tail_, std::make_shared<Signal>());
    // Held by this call and by the job: the turn passes on when both have ended.
    const std::shared_ptr<Release> release(new Release { tail_ });
    // Read now: only the job's own state is touched once the turn has come.
    const std::chrono::milliseconds limit = turnLimit_;
    // Awaiters are named locals: GCC 12 may destroy a temporary awaiter twice.
    Signal::Awaiter turn { previous.get() };
    co_await turn;
    // A turn that comes while the process ends starts nothing.
    if (ExitWaits::ending())
        throw ProcessEnding();
    auto task = withinTimeLimit<Result>(keptUntilEnd<Result>(job(), release), limit);
    if constexpr (std::is_void_v<Result>) {
        co_await std::move(task);
    } else {
        Result value = co_await std::move(task);
        co_return value;
    }
}

// The one lock of the app, made on first use and never replaced.
extern const di::Provider<std::shared_ptr<DbLock>> dbLockProvider;
