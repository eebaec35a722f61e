#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// Runs the event loop until `done` holds or the time is up; returns whether it held.
bool waitUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop for a while (for debounce windows and queued deliveries).
void pumpEvents(std::chrono::milliseconds duration);

// The whole content of a file; throws std::runtime_error when it cannot be read.
QByteArray fileBytes(const QString& path);

// Renders a widget to a PNG file for visual checks; returns the path written. The file goes to
// $MORROWICK_GRAB_DIR, else to "grabs" beside the build's bin folder (kept after the run).
QString grabToPng(QWidget* widget, const QString& name);
// The same at a screen scale (1.5 for a 150 % display): sizes stay, pixels grow.
QString grabToPngAtScale(QWidget* widget, const QString& name, qreal scale);

// Awaits a task from plain test code; exceptions reach the caller. (QCoro 0.8's own waitFor
// never leaves its event loop when the task throws, and needs default-constructible results.)
template <typename T> T await(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    std::optional<T> result;
    auto run = [](QCoro::Task<T> t, std::exception_ptr& err, std::optional<T>& res) -> QCoro::Task<void> {
        try {
            res.emplace(co_await std::move(t));
        } catch (...) {
            err = std::current_exception();
        }
    };
    QCoro::waitFor(run(std::move(task), error, result));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task)
{
    std::exception_ptr error;
    auto run = [](QCoro::Task<void> t, std::exception_ptr& err) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            err = std::current_exception();
        }
    };
    QCoro::waitFor(run(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}
