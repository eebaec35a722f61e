#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

// Waits `delay` on the event loop (0: lets the loop run once). At the end of the process a pause
// still pending ends without the loop and throws ProcessEnding, so that what waits on it stops.
QCoro::Task<void> pauseFor(std::chrono::milliseconds delay);
