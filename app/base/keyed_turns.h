#pragma once

#include "base/turn_signal.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <memory>
#include <type_traits>
#include <utility>

// Serial queues of jobs by key: jobs of one key run one after another in the order of the calls,
// jobs of different keys run independently, and a job that fails gives its error to its own
// caller only — the next starts as usual. `Tag` keeps each user's queues apart. UI thread only; a
// job must not queue another job of its own key and await it.
template <class Key, class Tag> class KeyedTurns {
public:
    // `job` is a callable without arguments returning QCoro::Task<T>; yields its result or error.
    template <class Job> static auto run(Key key, Job job) -> std::invoke_result_t<Job&>;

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
    Release release { key, mine };
    // Awaiters are named locals: GCC 12 may destroy a temporary awaiter twice.
    TurnSignal::Awaiter turn { previous.get() };
    co_await turn;
    auto task = job();
    if constexpr (std::is_void_v<Result>) {
        co_await std::move(task);
    } else {
        Result value = co_await std::move(task);
        co_return value;
    }
}
