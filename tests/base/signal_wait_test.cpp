#include "base/signal_wait.h"
#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

// Any signal serves; this one carries an argument, as many do.
QCoro::Task<bool> waitFor(QObject* emitter, std::chrono::milliseconds timeout)
{
    std::optional<std::chrono::milliseconds> limit;
    if (timeout.count() >= 0)
        limit = timeout;
    auto next = signalWait(emitter, &QObject::objectNameChanged, limit);
    const bool came = co_await std::move(next);
    co_return came;
}

// Each wait ends once: emissions queued together, and a time limit that runs out after the
// signal came, reach nothing of a wait that is over (run many times, as a touched wait crashed
// only now and then).
TEST(SignalWaitTest, AWaitEndsOnceWhateverIsStillQueued)
{
    struct Case {
        const char* name;
        int emissions; // in one turn of the events, after the wait began
        std::chrono::milliseconds timeout;
        bool came;
    };
    const Case cases[] = {
        { "one emission", 1, -1ms, true },
        { "three emissions queued together", 3, -1ms, true },
        { "emissions within the time limit", 2, 10000ms, true },
        { "no emission before the time limit", 0, 1ms, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 100; ++round) {
            QObject emitter;
            QTimer::singleShot(0, &emitter, [&emitter, n = c.emissions] {
                for (int i = 0; i < n; ++i)
                    emitter.setObjectName(QString::number(i));
            });
            ASSERT_EQ(await(waitFor(&emitter, c.timeout)), c.came);
            QCoreApplication::processEvents();
        }
    }
}

} // namespace
