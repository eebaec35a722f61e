#include "data/deletion_log/seen_writes.h"

#include "base/json_text.h"
#include "data/models/device_counter.h"
#include "data/models/record_format_error.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The last millisecond of the year 9999, as far as an edit stamp reaches.
constexpr qint64 kLatestStampMs = 253402300799999;

// Whichever saw more: none is below every stamp.
std::optional<qint64> later(const std::optional<qint64>& a, const std::optional<qint64>& b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::max(*a, *b);
}

// A stored stamp (none: never stamped) at most the seen one (none: saw it unstamped).
bool stampCovered(const std::optional<qint64>& stored, const std::optional<qint64>& seen)
{
    return !stored || (seen && *stored <= *seen);
}

bool vectorCovered(const VectorClock& version, const VectorClock& seen)
{
    const ClockRelation relation = version.compare(seen);
    return relation == ClockRelation::before || relation == ClockRelation::equal;
}

SeenWrites::Stamp judged(std::optional<qint64> ms)
{
    return SeenWrites::Stamp { true, ms };
}

// What two sights of one field say together. A sight of an earlier build judged the field by
// its one edit stamp.
SeenWrites::Stamp unitedField(const SeenWrites::Stamp& a, const std::optional<qint64>& editedA,
    const SeenWrites::Stamp& b, const std::optional<qint64>& editedB)
{
    if (!a.judged && !b.judged)
        return {};
    return judged(later(a.judged ? a.ms : editedA, b.judged ? b.ms : editedB));
}

SeenWrites::Stamp unitedStamp(const SeenWrites::Stamp& a, const SeenWrites::Stamp& b)
{
    if (!a.judged)
        return b;
    if (!b.judged)
        return a;
    return judged(later(a.ms, b.ms));
}

SeenWrites::Vector unitedVector(const SeenWrites::Vector& a, const SeenWrites::Vector& b)
{
    if (!a.judged || !a.vector)
        return b.judged ? b : a;
    if (!b.judged || !b.vector)
        return a;
    return SeenWrites::Vector { true, a.vector->merge(*b.vector) };
}

VectorClock boundedVector(const VectorClock& vector)
{
    DeviceCounter& counter = DeviceCounter::instance();
    Json bounded = Json::object();
    bool changed = false;
    for (const VectorClock::Entry& entry : vector.entries()) {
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
    return changed ? VectorClock::fromJson(bounded) : vector;
}

std::optional<qint64> readStamp(const Json& value, const char* what)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string("seen holds an unreadable ") + what);
    const bool negative = !value.is_number_unsigned() && value.get<qint64>() < 0;
    if (negative || value.get<quint64>() > quint64(kLatestStampMs))
        throw std::invalid_argument(std::string("seen holds ") + what + " out of range");
    return value.get<qint64>();
}

VectorClock readVector(const Json& value, const char* what)
{
    if (!value.is_object())
        throw std::invalid_argument(std::string("seen holds ") + what + " that is no vector");
    try {
        return VectorClock::fromJson(value);
    } catch (const RecordFormatError&) {
        throw std::invalid_argument(std::string("seen holds an unreadable ") + what);
    }
}

Json stampJson(const std::optional<qint64>& ms)
{
    return ms ? Json(static_cast<std::int64_t>(*ms)) : Json(nullptr);
}

} // namespace

SeenWrites::SeenWrites(VectorClock messages, const Holdings& holdings)
    : vector_(std::move(messages))
    , editedAtMs_(later(later(holdings.titleAt, holdings.pinnedAt), holdings.membersAt))
    , titleAt_(judged(holdings.titleAt))
    , pinnedAt_(judged(holdings.pinnedAt))
    , membersAt_(judged(holdings.membersAt))
    , memories_ { true, holdings.memories }
    , summary_ { true, holdings.summary }
    , settingsAt_(judged(holdings.settingsAt))
    , viewAt_(judged(holdings.viewAt))
    , restoredAt_(holdings.restoredAt)
{
}

bool SeenWrites::covers(const VectorClock& version) const
{
    return vectorCovered(version, vector_);
}

bool SeenWrites::coversEdit(const std::optional<qint64>& editedAtMs) const
{
    return stampCovered(editedAtMs, editedAtMs_);
}

bool SeenWrites::coversFields(const std::optional<qint64>& titleAt, const std::optional<qint64>& pinnedAt,
    const std::optional<qint64>& membersAt) const
{
    const auto field = [this](const Stamp& seen, const std::optional<qint64>& stored) {
        return stampCovered(stored, seen.judged ? seen.ms : editedAtMs_);
    };
    return field(titleAt_, titleAt) && field(pinnedAt_, pinnedAt) && field(membersAt_, membersAt);
}

bool SeenWrites::coversMemory(const VectorClock& version) const
{
    return memories_.judged && memories_.vector && vectorCovered(version, *memories_.vector);
}

bool SeenWrites::coversSummary(const VectorClock& version) const
{
    return summary_.judged && summary_.vector && vectorCovered(version, *summary_.vector);
}

bool SeenWrites::coversSettings(const std::optional<qint64>& updatedAt) const
{
    return settingsAt_.judged && settingsAt_.ms && updatedAt.value_or(0) <= *settingsAt_.ms;
}

bool SeenWrites::coversView(qint64 updatedAt) const
{
    return viewAt_.judged && viewAt_.ms && updatedAt <= *viewAt_.ms;
}

bool SeenWrites::coversRestore(const std::optional<qint64>& mark) const
{
    return stampCovered(mark, restoredAt_);
}

bool SeenWrites::judgesAll() const
{
    return titleAt_.judged && pinnedAt_.judged && membersAt_.judged && memories_.judged && summary_.judged
        && settingsAt_.judged && viewAt_.judged;
}

SeenWrites SeenWrites::unite(const SeenWrites& other) const
{
    SeenWrites united(vector_.merge(other.vector_), later(editedAtMs_, other.editedAtMs_));
    united.titleAt_ = unitedField(titleAt_, editedAtMs_, other.titleAt_, other.editedAtMs_);
    united.pinnedAt_ = unitedField(pinnedAt_, editedAtMs_, other.pinnedAt_, other.editedAtMs_);
    united.membersAt_ = unitedField(membersAt_, editedAtMs_, other.membersAt_, other.editedAtMs_);
    united.memories_ = unitedVector(memories_, other.memories_);
    united.summary_ = unitedVector(summary_, other.summary_);
    united.settingsAt_ = unitedStamp(settingsAt_, other.settingsAt_);
    united.viewAt_ = unitedStamp(viewAt_, other.viewAt_);
    united.restoredAt_ = later(restoredAt_, other.restoredAt_);
    return united;
}

SeenWrites SeenWrites::boundedByThisDevice() const
{
    SeenWrites bounded = *this;
    bounded.vector_ = boundedVector(vector_);
    if (memories_.vector)
        bounded.memories_.vector = boundedVector(*memories_.vector);
    if (summary_.vector)
        bounded.summary_.vector = boundedVector(*summary_.vector);
    return bounded;
}

SeenWrites SeenWrites::heldTo(qint64 latestMs, const SeenWrites* known) const
{
    // The stamps of each field, of the settings row, of the view and the restore mark are held
    // alike on every device, as written: what this sight saw of them is that very write here.
    // Only the one edit stamp of a sight without the fields' own (an earlier build's, whose
    // device held the stamps it stored) is a time of that device, held as the tombstone's is.
    if (titleAt_.judged && pinnedAt_.judged && membersAt_.judged)
        return *this;
    SeenWrites held = *this;
    if (held.editedAtMs_ && *held.editedAtMs_ > latestMs)
        held.editedAtMs_ = known ? known->editedAtMs_ : std::optional<qint64>(latestMs);
    return held;
}

Json SeenWrites::toJson() const
{
    Json j = Json::object();
    j["vector"] = vector_.toJson();
    if (editedAtMs_)
        j["editedAt"] = static_cast<std::int64_t>(*editedAtMs_);
    // Judging every kind, the sight need not write what it saw none of.
    const bool all = judgesAll();
    if (all)
        j["judgesAll"] = true;
    const auto stamp = [&j, all](const char* key, const Stamp& seen) {
        if (seen.judged && !(all && !seen.ms))
            j[key] = stampJson(seen.ms);
    };
    stamp("titleAt", titleAt_);
    stamp("pinnedAt", pinnedAt_);
    stamp("membersAt", membersAt_);
    if (memories_.judged && !(all && (!memories_.vector || memories_.vector->isEmpty())))
        j["memories"] = memories_.vector.value_or(VectorClock()).toJson();
    if (summary_.judged && !(all && !summary_.vector))
        j["summary"] = summary_.vector ? summary_.vector->toJson() : Json(nullptr);
    stamp("settingsAt", settingsAt_);
    stamp("viewAt", viewAt_);
    if (restoredAt_)
        j["restoredAt"] = static_cast<std::int64_t>(*restoredAt_);
    return j;
}

void SeenWrites::appendJson(std::string& out) const
{
    // Field for field as toJson() writes them, in its order.
    out += "{\"vector\":";
    vector_.appendJson(out);
    if (editedAtMs_) {
        out += ',';
        JsonText::appendKey(out, "editedAt");
        JsonText::appendInt(out, *editedAtMs_);
    }
    const bool all = judgesAll();
    if (all)
        out += ",\"judgesAll\":true";
    const auto stamp = [&out, all](const char* key, const Stamp& seen) {
        if (!seen.judged || (all && !seen.ms))
            return;
        out += ',';
        JsonText::appendKey(out, key);
        if (seen.ms)
            JsonText::appendInt(out, *seen.ms);
        else
            out += "null";
    };
    stamp("titleAt", titleAt_);
    stamp("pinnedAt", pinnedAt_);
    stamp("membersAt", membersAt_);
    if (memories_.judged && !(all && (!memories_.vector || memories_.vector->isEmpty()))) {
        out += ',';
        JsonText::appendKey(out, "memories");
        memories_.vector.value_or(VectorClock()).appendJson(out);
    }
    if (summary_.judged && !(all && !summary_.vector)) {
        out += ',';
        JsonText::appendKey(out, "summary");
        if (summary_.vector)
            summary_.vector->appendJson(out);
        else
            out += "null";
    }
    stamp("settingsAt", settingsAt_);
    stamp("viewAt", viewAt_);
    if (restoredAt_) {
        out += ',';
        JsonText::appendKey(out, "restoredAt");
        JsonText::appendInt(out, *restoredAt_);
    }
    out += '}';
}

SeenWrites SeenWrites::fromJson(const Json& value)
{
    if (!value.is_object())
        throw std::invalid_argument("seen is not an object");
    const auto vector = value.find("vector");
    if (vector == value.end() || !vector->is_object())
        throw std::invalid_argument("seen has no vector");
    SeenWrites seen(readVector(*vector, "vector"), std::nullopt);
    if (const auto stamp = value.find("editedAt"); stamp != value.end())
        seen.editedAtMs_ = readStamp(*stamp, "edit stamp");
    if (const auto all = value.find("judgesAll"); all != value.end()) {
        if (!all->is_boolean())
            throw std::invalid_argument("seen holds an unreadable judgesAll");
        if (all->get<bool>()) {
            // Every kind judged; what the text leaves out, the deletion saw none of.
            seen.titleAt_ = seen.pinnedAt_ = seen.membersAt_ = judged(std::nullopt);
            seen.settingsAt_ = seen.viewAt_ = judged(std::nullopt);
            seen.memories_ = Vector { true, VectorClock() };
            seen.summary_ = Vector { true, std::nullopt };
        }
    }
    const auto stamp = [&value](const char* key, Stamp& into) {
        if (const auto found = value.find(key); found != value.end())
            into = judged(readStamp(*found, key));
    };
    stamp("titleAt", seen.titleAt_);
    stamp("pinnedAt", seen.pinnedAt_);
    stamp("membersAt", seen.membersAt_);
    if (const auto memories = value.find("memories"); memories != value.end())
        seen.memories_ = Vector { true, readVector(*memories, "memories") };
    if (const auto summary = value.find("summary"); summary != value.end()) {
        seen.summary_.judged = true;
        if (!summary->is_null())
            seen.summary_.vector = readVector(*summary, "summary");
    }
    stamp("settingsAt", seen.settingsAt_);
    stamp("viewAt", seen.viewAt_);
    if (const auto restored = value.find("restoredAt"); restored != value.end())
        seen.restoredAt_ = readStamp(*restored, "restore mark");
    return seen;
}
