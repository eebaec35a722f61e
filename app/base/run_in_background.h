#pragma once

#include "base/background_runs.h"
#include "base/exit_waits.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Runs `work` on a thread of its own and resumes the caller on its own thread when it is done,
// so a long parse does not hold up the window. What `work` throws is thrown to the caller.
// `work` must not touch widgets or anything the UI thread changes meanwhile.
//   ParseResult result = co_await runInBackground<ParseResult>([bytes] { return parse(bytes); });
template <typename T> QCoro::Task<T> runInBackground(std::function<T()> work)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        // Both only touched on the caller's thread.
        bool finished = false;
        std::coroutine_handle<> waiting;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> thread(QThread::create([outcome, work = std::move(work)] {
        const BackgroundRuns::Ending ending;
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));

    // The end is listened for before the thread starts. Asking the thread whether it has
    // finished and only then listening misses an end that comes in between, and the caller
    // would wait for ever for work that was long done. It is told on the thread itself and
    // handed to the caller's thread from the event loop, or at the end of the process without it.
    struct Listener {
        std::shared_ptr<Outcome> outcome;
        // Whatever ends this frame, nothing is resumed through it afterwards.
        ~Listener() { outcome->waiting = {}; }
    };
    const Listener listener { .outcome = outcome };
    QObject::connect(
        thread.get(), &QThread::finished, thread.get(),
        [outcome] {
            ExitWaits::post([outcome] {
                outcome->finished = true;
                if (const std::coroutine_handle<> handle = std::exchange(outcome->waiting, {}))
                    handle.resume();
            });
        },
        Qt::DirectConnection);
    BackgroundRuns::begin();
    thread->start();

    struct Awaiter {
        std::shared_ptr<Outcome> outcome;
        bool await_ready() const noexcept { return outcome->finished; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiting = handle; }
        void await_resume() const noexcept { }
    };
    Awaiter awaiter { outcome };
    co_await awaiter;
    thread->wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    T value = std::move(*outcome->value);
    co_return value;
}
