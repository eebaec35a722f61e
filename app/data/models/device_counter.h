#pragma once

#include "data/models/vector_clock.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// The counter of this device's own entry in version vectors, kept across all of its records
// rather than per record: each tick of this device's entry takes one more than the largest it
// has ever written (a Lamport high-water mark). A counter of this device in some vector then
// tells how far this device had got when it wrote it, so the largest counters a tombstone saw,
// taken device by device, cover exactly the writes made before it and none made after.
//
// Message vectors only: a tombstone covers messages, so their counters are the ones that must
// tell before from after. Other records (memories, summaries) tick per record, as
// tickRecordOnly does.
//
// Only the devices registered here (the device a store was opened for) count this way; a tick
// for any other device id stays a tick of that one vector.
class DeviceCounter {
public:
    static DeviceCounter& instance();

    // Counts for `deviceId` from now on, at least from `highWater` (what its stored records and
    // deletion log hold). A high-water mark already held for the same `scope` (the database
    // file) is never lowered, across a restore too; another scope (another data root of the same
    // id, as tests make them) starts from what that one holds.
    void adopt(const QString& deviceId, qint64 highWater, const QString& scope = {});
    // Raises the high-water mark of `deviceId` to at least `counter` (counted from now on).
    void raise(const QString& deviceId, qint64 counter);
    // Whether the ticks of `deviceId` count here.
    bool counts(const QString& deviceId) const;
    // The next counter of a tick of `deviceId` whose entry stands at `current`: one more than
    // the larger of the two, taken as the new high-water mark. None for a device not counted.
    std::optional<qint64> next(const QString& deviceId, qint64 current);
    // The device whose counter runs on the database file `scope`, if one does: writes made there
    // past its stores (a whole session imported at once) are writes of that device.
    std::optional<QString> deviceOf(const QString& scope) const;
    // The largest counter `deviceId` has written; 0 for a device not counted.
    qint64 highWater(const QString& deviceId) const;
    // Forgets every device (tests that start a fresh device in the same process).
    void reset();

private:
    DeviceCounter() = default;

    mutable QMutex mutex_;
    QHash<QString, qint64> highWater_;
    QHash<QString, QString> scope_;
};

// One more for `deviceId` in this record's vector alone, whatever DeviceCounter holds: for records
// no tombstone covers.
VectorClock tickRecordOnly(const VectorClock& clock, const QString& deviceId);
