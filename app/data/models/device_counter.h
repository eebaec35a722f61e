#pragma once

#include "data/models/vector_clock.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// The counter of this device's own entry in version vectors, kept across all of its records
// (messages, memory points, summaries) rather than per record: each tick of this device's entry
// takes one more than the largest it has ever written or received (a Lamport high-water mark). A
// counter of this device in some vector then tells how far this device had got when it wrote
// it, so the largest counters a tombstone saw, taken device by device, cover exactly the writes
// made before it and none made after, in every table.
//
// The mark is kept on its own, in a file of the data root (DeviceCounterFile), never in the
// database: no restore, package import, overwrite or restart takes it back, and nothing a new
// write gets was handed out before. The file holds a reservation rather than the mark itself:
// ticks hand out counters up to the reserved bound, and a new bound is written ahead of need on
// the window's thread, so a tick (on the database worker or on the window's thread) does not
// wait for the disk. After a crash the next start goes on from the bound; the counters skipped
// are harmless, only their order counts.
//
// Rows of this device that arrive from elsewhere raise the mark (raise, ArrivingCounters), at
// most to kArrivalCeiling, and their entry is held to what the mark allows: a row carrying this
// device's counter near the largest a clock holds never pins its next write there.
//
// Only the devices started here (the device whose stores were opened) count this way; a tick
// for any other device id stays a tick of that one vector.
class DeviceCounter {
public:
    // Counters reserved by each write of the file: a new bound is written when half are used.
    // Enough that one job of thousands of ticks on the worker (a recall, a bulk conflict
    // resolution) does not outrun the refill; what a restart skips costs nothing.
    static constexpr qint64 kReservation = 65536;
    // The most a counter from elsewhere raises the mark to: far below VectorClock::kMaxCounter,
    // so this device always has room for its own writes past it.
    static constexpr qint64 kArrivalCeiling = VectorClock::kMaxCounter / 2;

    static DeviceCounter& instance();

    // Counts for `deviceId` from the bound stored in `file`; `scope` is the database file its
    // stores run on (deviceOf). False, with nothing changed, when the file holds no counter of
    // this device: a data root an earlier build wrote (or a new one), which start() then counts
    // from what it holds. Loading the file this process already counts from changes nothing.
    bool load(const QString& deviceId, const QString& file, const QString& scope = {});
    // Counts for `deviceId` from at least `highWater` (what its stored rows and deletion log
    // hold, held to kArrivalCeiling), reserved in `file` before this returns (when that cannot be
    // written, the first tick tries again and throws). Without a file the
    // mark lives in memory only (tests, benchmarks). A mark already held for the same file is
    // never lowered; another file (another data root of the same id, as tests make them) starts
    // from `highWater`.
    void start(
        const QString& deviceId, qint64 highWater, const QString& file = {}, const QString& scope = {});
    // Raises the mark of `deviceId` to at least `counter`, held to kArrivalCeiling; reserved in
    // its file before this returns when the mark passes the bound (DeviceCounterError when that
    // cannot be written: the rows that carry the counter must not be stored). Nothing for a
    // device not counted.
    void raise(const QString& deviceId, qint64 counter);
    // The largest counter of `deviceId` an arriving row keeps as it is: the larger of the mark and
    // kArrivalCeiling; VectorClock::kMaxCounter for a device not counted.
    qint64 arrivalLimit(const QString& deviceId) const;
    // Whether the ticks of `deviceId` count here.
    bool counts(const QString& deviceId) const;
    // Whether they count from the counter kept in `file`.
    bool countsFrom(const QString& deviceId, const QString& file) const;
    // The next counter of a tick of `deviceId` whose entry stands at `current` (held to
    // arrivalLimit): one more than the larger of the two, taken as the new mark. None for a
    // device not counted. Throws DeviceCounterError when the counter is past the reservation and
    // a new one cannot be written: the write that asked for it must not happen.
    std::optional<qint64> next(const QString& deviceId, qint64 current);
    // The device whose counter runs on the database file `scope`, if one does: writes made there
    // past its stores (a whole session imported at once) are writes of that device.
    std::optional<QString> deviceOf(const QString& scope) const;
    // The largest counter `deviceId` has handed out or received; 0 for a device not counted.
    qint64 highWater(const QString& deviceId) const;
    // The bound up to which ticks of `deviceId` go without writing its file; 0 when not counted.
    qint64 reserved(const QString& deviceId) const;
    // Forgets every device (tests that start a fresh device in the same process, or a restart).
    void reset();

private:
    struct Device {
        qint64 mark = 0;
        // Every counter handed out or taken as the mark is at most this; stored in the file
        // (when there is one) before it counts.
        qint64 reserved = 0;
        QString file;
        QString scope;
        bool refillQueued = false;
        quint64 generation = 0;
    };

    DeviceCounter() = default;
    // Makes `needed` reservable at once, writing the file on this thread: only when the ticks
    // outran the refill, or the mark was raised past the bound. False, with the bound as it was,
    // when the file cannot be written.
    bool reserveNow(const QString& deviceId, Device& device, qint64 needed);
    // Has the window's thread write the next bound when half of the reservation is used.
    void refillAhead(const QString& deviceId, Device& device);
    void refill(const QString& deviceId, quint64 generation);
    // Writes `reserved` to `file` unless a bound at least as large is there already.
    bool persist(const QString& file, const QString& deviceId, qint64 reserved);

    mutable QMutex mutex_;
    QHash<QString, Device> devices_;
    quint64 generations_ = 0;
    // Taken alone or after mutex_, never before it.
    QMutex fileMutex_;
    // The largest bound written, by device id and file.
    QHash<QString, qint64> written_;
};
