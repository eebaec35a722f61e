#pragma once

#include <QCoro/QCoroTask>
#include <QHash>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class SecretStore;

// The writers of the meeting records kept in one secret store, one after another in the order of
// the calls. Each reads what is stored, changes its part and writes the whole back, and a
// keychain answers a write only later; two writers that overlapped would each write back what the
// other had not stored yet, and one change would be lost (a "stale" mark among them, which leaves
// the device unreachable until it dials). A job that fails gives its error to its own caller only;
// the next starts as usual. UI thread only; a job must not queue another job of its store and
// await it.
class MeetingWrites {
public:
    // `job` is a callable without arguments returning QCoro::Task<T>; yields its result or error.
    template <class Job> static auto run(const SecretStore* store, Job job) -> std::invoke_result_t<Job&>;

    // True while the store has a writer queued or running.
    static bool isBusy(const SecretStore* store) { return tails().contains(store); }

private:
    // Completes once; awaiting it after completion does not suspend.
    class Signal {
    public:
        void complete();

        struct Awaiter {
            Signal* signal;
            bool await_ready() const noexcept { return !signal || signal->completed_; }
            void await_suspend(std::coroutine_handle<> handle) { signal->waiters_.push_back(handle); }
            void await_resume() const noexcept { }
        };

    private:
        bool completed_ = false;
        std::vector<std::coroutine_handle<>> waiters_;
    };

    // Completes the job's signal however the job ends, and forgets the store when no later job has
    // taken its place (a store made later at the same address starts afresh).
    struct Release {
        const SecretStore* store;
        std::shared_ptr<Signal> signal;
        ~Release();
    };

    static QHash<const SecretStore*, std::shared_ptr<Signal>>& tails();
};

template <class Job> auto MeetingWrites::run(const SecretStore* store, Job job) -> std::invoke_result_t<Job&>
{
    using Result = typename std::invoke_result_t<Job&>::value_type;
    // The tail is swapped before anything is awaited, so the order of calls is the order of jobs.
    std::shared_ptr<Signal> previous = tails().value(store);
    auto mine = std::make_shared<Signal>();
    tails().insert(store, mine);
    Release release { store, mine };
    // Awaiters are named locals: GCC 12 may destroy a temporary awaiter twice.
    Signal::Awaiter turn { previous.get() };
    co_await turn;
    auto task = job();
    if constexpr (std::is_void_v<Result>) {
        co_await std::move(task);
    } else {
        Result value = co_await std::move(task);
        co_return value;
    }
}
