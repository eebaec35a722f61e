#pragma once

#include <QCoro/QCoroTask>

// Lets the event loop run once before the caller goes on, so that a long import on the main
// thread keeps the window painting and answering.
QCoro::Task<void> yieldToEventLoop();
