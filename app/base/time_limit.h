#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class QTimer;

// A job that did not end within its time limit: its caller stops waiting for it and goes on.
class TimeLimitExceeded : public std::runtime_error {
public:
    TimeLimitExceeded();
};

// Starts `fire` once after the delay; tests give their own so that they decide when time runs out.
using TimeLimitArm = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

// The race between one job and its limit: whichever comes first resumes the caller, inside the
// call that ended it (the job's end, or the limit's timer), never later through the event loop.
// UI thread only.
class TimeLimitRace {
public:
    TimeLimitRace();
    ~TimeLimitRace();
    TimeLimitRace(const TimeLimitRace&) = delete;
    TimeLimitRace& operator=(const TimeLimitRace&) = delete;

    // Starts the limit unless the job has ended already. The timer is the race's own (it goes
    // with the race) unless `arm` is given.
    static void arm(
        const std::shared_ptr<TimeLimitRace>& race, std::chrono::milliseconds limit, TimeLimitArm arm);

    // The job ended (with a value or an error, kept by the caller of this).
    void jobEnded();
    bool expired() const { return expired_; }

    struct Awaiter {
        TimeLimitRace* race;
        bool await_ready() const noexcept { return race->jobEnded_ || race->expired_; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter_ = handle; }
        void await_resume() const noexcept { }
    };

private:
    void expire();
    void resumeWaiter();

    bool jobEnded_ = false;
    bool expired_ = false;
    std::coroutine_handle<> waiter_;
    std::unique_ptr<QTimer> timer_;
};

namespace time_limit_detail {

template <class T> struct Outcome {
    std::optional<T> value;
};
template <> struct Outcome<void> {
};

template <class T> struct Race : TimeLimitRace {
    Outcome<T> outcome;
    std::exception_ptr failure;
};

// Awaits the job to its end, whoever still waits for it: a job past its limit runs on by itself
// and its outcome is dropped.
template <class T> QCoro::Task<void> watch(QCoro::Task<T> job, std::shared_ptr<Race<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(job);
        } else {
            race->outcome.value.emplace(co_await std::move(job));
        }
    } catch (...) {
        race->failure = std::current_exception();
    }
    race->jobEnded();
}

} // namespace time_limit_detail

// `job` awaited to its end with `kept` alive: what it keeps goes when the job has ended, however
// long after its caller stopped waiting (a queue's turn, which the next job must not take while
// this one may still write).
template <class T, class Kept> QCoro::Task<T> keptUntilEnd(QCoro::Task<T> job, Kept kept)
{
    // A local, not the parameter: it goes as the job ends, not whenever the task is dropped.
    const Kept held = std::move(kept);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(job);
    } else {
        T value = co_await std::move(job);
        co_return value;
    }
}

// The outcome of `job` when it ends within `limit`; else TimeLimitExceeded at the limit, while
// the job runs on by itself (whatever it waits for has an end of its own).
template <class T>
QCoro::Task<T> withinTimeLimit(QCoro::Task<T> job, std::chrono::milliseconds limit, TimeLimitArm arm = {})
{
    auto race = std::make_shared<time_limit_detail::Race<T>>();
    // Started, not awaited: the watch runs on to the job's end, whoever still waits.
    auto watching = time_limit_detail::watch<T>(std::move(job), race);
    TimeLimitRace::arm(race, limit, std::move(arm));
    // Awaiters are named locals: GCC 12 may destroy a temporary awaiter twice.
    TimeLimitRace::Awaiter ended { race.get() };
    co_await ended;
    if (race->expired())
        throw TimeLimitExceeded();
    if (race->failure)
        std::rethrow_exception(race->failure);
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*race->outcome.value);
        co_return value;
    }
}
