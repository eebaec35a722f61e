#pragma once

#include "data/models/vector_clock.h"

#include <QString>

#include <optional>

// This device's entry in versioned rows that arrive from elsewhere (a peer's or the bucket's
// snapshot, a restored backup or package, an import), gathered over one database job. Each
// arriving vector is held to what this device's counter allows (DeviceCounter::arrivalLimit),
// and raise() takes the counter past the largest entry seen, at most to the arrival ceiling,
// before the job commits: what this device writes next outranks every row of it that came in,
// and no row from elsewhere pins its next write.
//
// Nothing is held or raised for a device whose counter does not run here.
class ArrivingCounters {
public:
    explicit ArrivingCounters(QString deviceId);

    // None when `clock` is stored as it is; otherwise the clock with this device's entry held.
    // Either way its entry counts for raise().
    std::optional<VectorClock> held(const VectorClock& clock);
    // An entry of this device read without its vector (a whole table at once).
    void note(qint64 counter);
    // Raises this device's counter to the largest entry noted (DeviceCounter::raise).
    void raise();

    const QString& deviceId() const { return deviceId_; }
    bool counts() const { return counted_; }
    // The largest entry an arriving row keeps as it is.
    qint64 limit() const { return limit_; }

private:
    QString deviceId_;
    bool counted_ = false;
    qint64 limit_ = VectorClock::kMaxCounter;
    qint64 largest_ = 0;
};
