#pragma once

#include "base/exit_waits.h"
#include "base/time_limit.h"
#include "base/turn_signal.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Serial queues of jobs by key: jobs of one key run one after another in the order of the calls,
// jobs of different keys run independently, and a job that fails gives its error to its own
// caller only — the next starts as usual. `Tag` keeps each user's queues apart and names how
// long a caller waits for its job (`Tag::kTurnLimit`): a job still running then fails for its
// caller with TimeLimitExceeded, but keeps its turn to its own end, since it may still write what
// the queue keeps apart; the next job starts only then. So every wait inside a job has an end of
// its own, well within the limit. UI thread only; a job must not queue another job of its own
// key and await it.
template <class Key, class Tag> class KeyedTurns {
public:
    // `job` is a callable without arguments returning QCoro::Task<T>; yields its result or error.
    template <class Job> static auto run(Key key, Job job) -> std::invoke_result_t<Job&>;

    // How long a caller waits for its job, counted from the job's start.
    static std::chrono::milliseconds turnLimit() { return limit(); }
    // Tests shorten it; `Tag::kTurnLimit` again when none is given.
    static void setTurnLimit(std::optional<std::chrono::milliseconds> value)
    {
        limit() = value.value_or(std::chrono::milliseconds(Tag::kTurnLimit));
    }

    // True while the key has a job queued or running.
    static bool isBusy(const Key& key) { return tails().contains(key); }

private:
    // Completes the job's signal however the job ends, and forgets the key's tail when no later
    // job has taken its place (a key that comes again later starts afresh).
    struct Release {
        Key key;
        std::shared_ptr<TurnSignal> signal;
        ~Release()
        {
            signal->complete();
            auto& all = tails();
            if (auto found = all.find(key); found != all.end() && found.value() == signal)
                all.erase(found);
        }
    };

    static std::chrono::milliseconds& limit()
    {
        static std::chrono::milliseconds value = Tag::kTurnLimit;
        return value;
    }

    static QHash<Key, std::shared_ptr<TurnSignal>>& tails()
    {
        static QHash<Key, std::shared_ptr<TurnSignal>> map;
        return map;
    }
};

template <class Key, class Tag>
template <class Job>
auto KeyedTurns<Key, Tag>::run(Key key, Job job) -> std::invoke_result_t<Job&>
{
    using Result = typename std::invoke_result_t<Job&>::value_type;
    // The tail is swapped before anything is awaited, so the order of calls is the order of jobs.
    std::shared_ptr<TurnSignal> previous = tails().value(key);
    auto mine = std::make_shared<TurnSignal>();
    tails().insert(key, mine);
    // Held by this call and by the job: the turn passes on when both have ended.
    const std::shared_ptr<Release> release(new Release { key, mine });
    // Awaiters are named locals: GCC 12 may destroy a temporary awaiter twice.
    TurnSignal::Awaiter turn { previous.get() };
    co_await turn;
    // A turn that comes while the process ends starts nothing.
    if (ExitWaits::ending())
        throw ProcessEnding();
    auto task = withinTimeLimit<Result>(keptUntilEnd<Result>(job(), release), limit());
    if constexpr (std::is_void_v<Result>) {
        co_await std::move(task);
    } else {
        Result value = co_await std::move(task);
        co_return value;
    }
}
