#include "data/models/device_counter.h"

#include <QMutexLocker>

#include <algorithm>

DeviceCounter& DeviceCounter::instance()
{
    static DeviceCounter* counter = new DeviceCounter();
    return *counter;
}

void DeviceCounter::adopt(const QString& deviceId, qint64 highWater, const QString& scope)
{
    if (deviceId.isEmpty())
        return;
    const QMutexLocker lock(&mutex_);
    const auto known = scope_.constFind(deviceId);
    const bool sameScope = known != scope_.cend() && *known == scope;
    scope_.insert(deviceId, scope);
    qint64& held = highWater_[deviceId];
    held = std::clamp(sameScope ? std::max(held, highWater) : highWater, qint64(0), VectorClock::kMaxCounter);
}

void DeviceCounter::raise(const QString& deviceId, qint64 counter)
{
    if (deviceId.isEmpty())
        return;
    const QMutexLocker lock(&mutex_);
    qint64& held = highWater_[deviceId];
    held = std::clamp(std::max(held, counter), qint64(0), VectorClock::kMaxCounter);
}

bool DeviceCounter::counts(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    return highWater_.contains(deviceId);
}

std::optional<qint64> DeviceCounter::next(const QString& deviceId, qint64 current)
{
    // Ticks run on the database worker as well as on the window's thread.
    const QMutexLocker lock(&mutex_);
    const auto found = highWater_.find(deviceId);
    if (found == highWater_.end())
        return std::nullopt;
    const qint64 base = std::max(*found, current);
    const qint64 counter = base < VectorClock::kMaxCounter ? base + 1 : VectorClock::kMaxCounter;
    *found = counter;
    return counter;
}

std::optional<QString> DeviceCounter::deviceOf(const QString& scope) const
{
    const QMutexLocker lock(&mutex_);
    for (auto it = scope_.cbegin(); it != scope_.cend(); ++it)
        if (!scope.isEmpty() && it.value() == scope)
            return it.key();
    return std::nullopt;
}

qint64 DeviceCounter::highWater(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    return highWater_.value(deviceId, 0);
}

void DeviceCounter::reset()
{
    const QMutexLocker lock(&mutex_);
    highWater_.clear();
    scope_.clear();
}

VectorClock tickRecordOnly(const VectorClock& clock, const QString& deviceId)
{
    Json one = Json::object();
    one[deviceId.toStdString()] = std::min(clock.counter(deviceId) + 1, VectorClock::kMaxCounter);
    return clock.merge(VectorClock::fromJson(one));
}
