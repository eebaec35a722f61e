/*
 * Provides the factory for repeating timers, each a QTimer owned by the object handed to the
 * caller.
 */
#include "sync/periodic_timer.h"

#include "base/di/provider_container.h"

#include <QTimer>

namespace {

class EventLoopTimer : public PeriodicTimer {
public:
    EventLoopTimer(std::chrono::milliseconds period, std::function<void()> tick)
    {
        // Coarse timing may shift a tick by about five percent of the period.
        timer_.setTimerType(Qt::CoarseTimer);
        timer_.setInterval(period);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
        timer_.start();
    }

private:
    // Held by value: destroying the wrapper stops the timer and drops its connection.
    QTimer timer_;
};

} // namespace

const di::Provider<PeriodicTimerFactory> periodicTimerFactoryProvider(
    "periodicTimerFactoryProvider", [](di::Ref) {
        return PeriodicTimerFactory([](std::chrono::milliseconds period, std::function<void()> tick) {
            return std::unique_ptr<PeriodicTimer>(new EventLoopTimer(period, std::move(tick)));
        });
    });
