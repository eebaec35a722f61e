#include "sync/timeout_scheduler.h"

#include <QPointer>
#include <QTimer>

TimeoutScheduler qtTimeoutScheduler(QObject* context)
{
    QPointer<QObject> guard(context);
    return [guard](std::chrono::milliseconds delay, std::function<void()> fire) {
        if (guard)
            QTimer::singleShot(delay, guard.data(), std::move(fire));
    };
}
