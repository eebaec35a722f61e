#include "sync/transport/registration_retry_schedule.h"

#include <algorithm>
#include <cmath>

RegistrationRetrySchedule::Ms RegistrationRetrySchedule::delayBefore(int index, double unit) const
{
    if (index >= 0 && std::size_t(index) < quick.size())
        return std::max(Ms(0), quick[std::size_t(index)]);
    // A draw outside [0, 1) is held to its ends: the pause stays within the jitter.
    const double placed = std::clamp(unit, 0.0, 1.0) * 2.0 - 1.0;
    const auto offset = Ms(std::llround(placed * double(jitter.count())));
    return std::max(Ms(0), slow + offset);
}
