#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The serial queue of one conversation's memory work (extraction after a reply, automatic
// curation): jobs of one conversation run one after another in the order of the calls, jobs of
// different conversations run independently, and a job that fails gives its error to its own
// caller only — the next job starts as usual. UI thread only; a job must not queue another job of
// its own conversation and await it.
class ConversationMemoryMutex {
public:
    // `job` is a callable without arguments returning QCoro::Task<T>; yields its result or error.
    template <class Job> static auto run(QString conversationId, Job job) -> std::invoke_result_t<Job&>;

    // True while the conversation has work queued or running.
    static bool isBusy(const QString& conversationId) { return tails().contains(conversationId); }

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

    // Completes the job's signal however the job ends, and forgets the conversation's tail when no
    // later job has taken its place.
    struct Release {
        QString conversationId;
        std::shared_ptr<Signal> signal;
        ~Release();
    };

    static QHash<QString, std::shared_ptr<Signal>>& tails();
};

template <class Job>
auto ConversationMemoryMutex::run(QString conversationId, Job job) -> std::invoke_result_t<Job&>
{
    using Result = typename std::invoke_result_t<Job&>::value_type;
    // The tail is swapped before anything is awaited, so the order of calls is the order of jobs.
    std::shared_ptr<Signal> previous = tails().value(conversationId);
    auto mine = std::make_shared<Signal>();
    tails().insert(conversationId, mine);
    Release release { conversationId, mine };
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
