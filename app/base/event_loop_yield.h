#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

// Lets the event loop run once before the caller goes on, so that a long import on the main
// thread keeps the window painting and answering.
QCoro::Task<void> yieldToEventLoop();

// Runs the calling thread's events until `done` holds or `limit` has passed; true when it holds.
// For the last moments of the program, when the event loop has already ended: work queued on a
// worker thread or awaited by a coroutine still gets to finish.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
