#include "sync/timeout_scheduler.h"

#include <QPointer>
#include <QTimer>

TimeoutScheduler qtTimeoutScheduler(QObject* context)
{
    QPointer<QObject> guard(context);
    return [guard](std::chrono::milliseconds delay, std::function<void()> fire) {
        if (!guard)
            return;
        // A child of the context, so a pending call goes with it at once: Qt's own single-shot
        // timers outlive their receiver until they fire, and one of minutes is never freed
        // when the app ends first.
        auto* timer = new QTimer(guard.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            // Held on the stack: `fire` may well destroy the context, and the timer with it.
            const std::function<void()> call = fire;
            timer->deleteLater();
            call();
        });
        timer->start(delay);
    };
}
