#pragma once

#include "base/json.h"
#include "data/models/vector_clock.h"

#include <optional>

// What a deleting device had seen of the thing it deleted, carried by the tombstone so that the
// deletion takes that and nothing written after it: for a message its version vector; for a
// conversation the largest counter of each device over the conversation's messages, and the
// conversation's own edit stamp.
class SeenWrites {
public:
    SeenWrites() = default;
    SeenWrites(VectorClock vector, std::optional<qint64> editedAtMs)
        : vector_(std::move(vector))
        , editedAtMs_(editedAtMs)
    {
    }

    const VectorClock& vector() const { return vector_; }
    const std::optional<qint64>& editedAtMs() const { return editedAtMs_; }

    // A version of a message this deletion had seen: each of its counters at most the seen one.
    bool covers(const VectorClock& version) const;
    // A conversation's edit stamp this deletion had seen: none, or at most the seen one.
    bool coversEdit(const std::optional<qint64>& editedAtMs) const;

    // Two deletions of the same thing both happened: what either had seen stays deleted.
    SeenWrites unite(const SeenWrites& other) const;
    // A tombstone from elsewhere: the entries of the devices DeviceCounter counts first raise
    // their counters (at most to the arrival ceiling), so what this device writes next is
    // nothing this deletion saw; then they are held to what the device has written, which only
    // cuts an entry past that ceiling.
    SeenWrites boundedByThisDevice() const;

    // {"vector": {device: counter, ...}, "editedAt": milliseconds}; "editedAt" only when known.
    Json toJson() const;
    // Throws std::invalid_argument for anything but that form (a vector the clock refuses, a stamp
    // that is no whole number of milliseconds from 0 to the end of the year 9999).
    static SeenWrites fromJson(const Json& value);

    bool operator==(const SeenWrites& other) const = default;

private:
    VectorClock vector_;
    std::optional<qint64> editedAtMs_;
};
