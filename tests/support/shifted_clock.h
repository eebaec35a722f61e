#pragma once

#include "base/clock.h"

// The system clock moved by a fixed amount: a device whose clock is set wrong (a dual-boot
// clock, a reset battery) while its time still runs on.
class ShiftedClock : public Clock {
public:
    explicit ShiftedClock(qint64 shiftMs)
        : shiftMs_(shiftMs)
    {
    }
    qint64 nowMs() const override;
    qint64 nowMicros() const override;

private:
    qint64 shiftMs_;
};
