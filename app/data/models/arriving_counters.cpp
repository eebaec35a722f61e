/*
 * Collects the largest counter entry this device has in arriving version vectors and caps entries
 * above the limit read at construction. held() and note() only update largest_, so raise() belongs
 * after the last of them; it passes that maximum to DeviceCounter.
 */
#include "data/models/arriving_counters.h"

#include "data/models/device_counter.h"

#include <algorithm>

ArrivingCounters::ArrivingCounters(QString deviceId)
    : deviceId_(std::move(deviceId))
{
    const DeviceCounter& counter = DeviceCounter::instance();
    counted_ = !deviceId_.isEmpty() && counter.counts(deviceId_);
    if (counted_)
        limit_ = counter.arrivalLimit(deviceId_);
}

std::optional<VectorClock> ArrivingCounters::held(const VectorClock& clock)
{
    if (!counted_)
        return std::nullopt;
    const qint64 counter = clock.counter(deviceId_);
    if (counter == 0)
        return std::nullopt;
    // Recorded before the limit check, so a capped entry still counts in full: with a limit of
    // 100, an entry of 150 is stored as 100 but leaves largest_ at 150.
    largest_ = std::max(largest_, counter);
    if (counter <= limit_)
        return std::nullopt;
    // Rebuilt in the clock's own order, only this entry changed.
    Json entries = clock.toJson();
    entries[deviceId_.toStdString()] = static_cast<std::int64_t>(limit_);
    return VectorClock::fromJson(entries);
}

void ArrivingCounters::note(qint64 counter)
{
    if (counted_)
        largest_ = std::max(largest_, counter);
}

void ArrivingCounters::raise()
{
    if (counted_ && largest_ > 0)
        DeviceCounter::instance().raise(deviceId_, largest_);
}
