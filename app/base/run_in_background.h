#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroThread>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs `work` on a thread of its own and resumes the caller on its own thread when it is done,
// so a long parse does not hold up the window. What `work` throws is thrown to the caller.
// `work` must not touch widgets or anything the UI thread changes meanwhile.
//   ParseResult result = co_await runInBackground<ParseResult>([bytes] { return parse(bytes); });
template <typename T> QCoro::Task<T> runInBackground(std::function<T()> work)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> thread(QThread::create([outcome, work = std::move(work)] {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
    thread->start();
    auto waiting = qCoro(thread.get()).waitForFinished();
    co_await std::move(waiting);
    thread->wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    T value = std::move(*outcome->value);
    co_return value;
}
