#pragma once

#include "base/json.h"
#include "data/models/clock_relation.h"

#include <QList>
#include <QPair>
#include <QString>

#include <string>

// A version vector: device id -> counter, in insertion order (a new device is appended, an
// existing one keeps its place). Every operation returns a new clock.
class VectorClock {
public:
    using Entry = QPair<QString, qint64>;

    VectorClock() = default;

    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    const QList<Entry>& entries() const { return entries_; }
    bool contains(const QString& deviceId) const;
    // The counter of `deviceId`, 0 when the clock does not hold it.
    qint64 counter(const QString& deviceId) const;

    // Every clock these operations make reads back: a clock holds at most this many devices.
    static constexpr qsizetype kMaxDevices = 4096;
    // ...and no counter above this.
    static constexpr qint64 kMaxCounter = qint64(1) << 62;

    // One more for `deviceId`; a device new to the clock starts at 1, at the end. In a clock
    // already holding kMaxDevices devices, a new one takes the place of the least entry (the
    // smallest counter, then the largest device id) with one more than the largest counter.
    // A counter at kMaxCounter stays there.
    VectorClock tick(const QString& deviceId) const;
    // The larger counter per device; this clock's order, then devices only `other` has. Past
    // kMaxDevices devices only the largest counters are kept (ties: the smaller device ids),
    // whichever clock merges into which.
    VectorClock merge(const VectorClock& other) const;
    // How this clock stands to `other`; a missing device counts as 0.
    ClockRelation compare(const VectorClock& other) const;

    // A JSON object of device id -> integer counter, in clock order.
    Json toJson() const;
    // The version vector text: the compact JSON of toJson().
    QString serialize() const;
    // That text, appended to `out` as UTF-8 without making the document first.
    void appendJson(std::string& out) const;
    // From a JSON object whose values are numbers (fractions dropped) from 0 to 2^62; the
    // object's order becomes the clock's order. Throws RecordFormatError otherwise.
    static VectorClock fromJson(const Json& map);
    // From version vector text. Throws RecordFormatError on malformed text or a non-object.
    static VectorClock parse(const QString& text);

    // A record's version vector field: version vector text or a map. Missing, null or any
    // other kind is an error naming `record` and `key`.
    static VectorClock readField(const Json* value, const char* record, const char* key);

    // "VectorClock(" + serialize() + ")".
    QString toString() const;

    // Equal when the same devices hold the same counters, in any order. Unlike compare(), a
    // device stored with counter 0 makes a difference here.
    friend bool operator==(const VectorClock& a, const VectorClock& b);
    friend bool operator!=(const VectorClock& a, const VectorClock& b) { return !(a == b); }

private:
    qsizetype indexOf(const QString& deviceId) const;
    void keepLargest();

    QList<Entry> entries_;
};

// Order-independent, so equal clocks hash alike.
size_t qHash(const VectorClock& clock, size_t seed = 0) noexcept;
