#include "base/time_limit.h"

#include <QTimer>

TimeLimitExceeded::TimeLimitExceeded()
    : std::runtime_error("操作超时：没有在限定时间内完成")
{
}

TimeLimitRace::TimeLimitRace() = default;

TimeLimitRace::~TimeLimitRace() = default;

void TimeLimitRace::arm(
    const std::shared_ptr<TimeLimitRace>& race, std::chrono::milliseconds limit, TimeLimitArm arm)
{
    if (race->jobEnded_)
        return;
    const std::weak_ptr<TimeLimitRace> weak = race;
    auto fire = [weak] {
        if (const std::shared_ptr<TimeLimitRace> alive = weak.lock())
            alive->expire();
    };
    if (arm) {
        arm(limit, std::move(fire));
        return;
    }
    race->timer_ = std::make_unique<QTimer>();
    race->timer_->setSingleShot(true);
    // The timer goes with the race; the race outlives this slot (the unfinished job holds it).
    QObject::connect(race->timer_.get(), &QTimer::timeout, race->timer_.get(), std::move(fire));
    race->timer_->start(limit);
}

void TimeLimitRace::jobEnded()
{
    if (jobEnded_)
        return;
    jobEnded_ = true;
    // Not inside its own signal: the job's end never comes from the timer.
    timer_.reset();
    if (!expired_)
        resumeWaiter();
}

void TimeLimitRace::expire()
{
    if (jobEnded_ || expired_)
        return;
    expired_ = true;
    resumeWaiter();
}

void TimeLimitRace::resumeWaiter()
{
    if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {}))
        waiter.resume();
}
