#include "data/deletion_log/seen_writes.h"

#include "data/models/device_counter.h"
#include "data/models/record_format_error.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The last millisecond of the year 9999, as far as an edit stamp reaches.
constexpr qint64 kLatestStampMs = 253402300799999;

} // namespace

bool SeenWrites::covers(const VectorClock& version) const
{
    const ClockRelation relation = version.compare(vector_);
    return relation == ClockRelation::before || relation == ClockRelation::equal;
}

bool SeenWrites::coversEdit(const std::optional<qint64>& editedAtMs) const
{
    return !editedAtMs || (editedAtMs_ && *editedAtMs <= *editedAtMs_);
}

SeenWrites SeenWrites::unite(const SeenWrites& other) const
{
    std::optional<qint64> edited = editedAtMs_;
    if (other.editedAtMs_)
        edited = std::max(edited.value_or(*other.editedAtMs_), *other.editedAtMs_);
    return SeenWrites(vector_.merge(other.vector_), edited);
}

SeenWrites SeenWrites::boundedByThisDevice() const
{
    DeviceCounter& counter = DeviceCounter::instance();
    Json bounded = Json::object();
    bool changed = false;
    for (const VectorClock::Entry& entry : vector_.entries()) {
        qint64 value = entry.second;
        // A deletion elsewhere that saw this counter of this device: the next write here must
        // come after it, as far as the arrival ceiling lets a counter from elsewhere go.
        if (counter.counts(entry.first))
            counter.raise(entry.first, value);
        if (counter.counts(entry.first) && value > counter.highWater(entry.first)) {
            value = counter.highWater(entry.first);
            changed = true;
        }
        bounded[entry.first.toStdString()] = value;
    }
    if (!changed)
        return *this;
    return SeenWrites(VectorClock::fromJson(bounded), editedAtMs_);
}

Json SeenWrites::toJson() const
{
    Json j = Json::object();
    j["vector"] = vector_.toJson();
    if (editedAtMs_)
        j["editedAt"] = static_cast<std::int64_t>(*editedAtMs_);
    return j;
}

SeenWrites SeenWrites::fromJson(const Json& value)
{
    if (!value.is_object())
        throw std::invalid_argument("seen is not an object");
    const auto vector = value.find("vector");
    if (vector == value.end() || !vector->is_object())
        throw std::invalid_argument("seen has no vector");
    VectorClock clock;
    try {
        clock = VectorClock::fromJson(*vector);
    } catch (const RecordFormatError&) {
        throw std::invalid_argument("seen holds an unreadable vector");
    }
    std::optional<qint64> edited;
    const auto stamp = value.find("editedAt");
    if (stamp != value.end() && !stamp->is_null()) {
        if (!stamp->is_number_integer())
            throw std::invalid_argument("seen holds an unreadable edit stamp");
        const bool negative
            = stamp->is_number_integer() && !stamp->is_number_unsigned() && stamp->get<qint64>() < 0;
        if (negative || stamp->get<quint64>() > quint64(kLatestStampMs))
            throw std::invalid_argument("seen holds an edit stamp out of range");
        edited = stamp->get<qint64>();
    }
    return SeenWrites(std::move(clock), edited);
}
