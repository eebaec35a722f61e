#include "data/models/vector_clock.h"

#include "base/json_text.h"
#include "data/models/device_counter.h"
#include "data/models/record_reader.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {
constexpr const char* kVectorClockName = "VectorClock";
// Far below the 64-bit limit: a clock that reads back can always be ticked and merged without
// overflowing, whatever a peer sent.
constexpr qint64 kMaxCounter = VectorClock::kMaxCounter;
// No real record has been changed by more devices than this; a longer vector from a peer or
// the bucket is refused as unreadable rather than parsed and compared row after row.
constexpr qsizetype kMaxDevices = VectorClock::kMaxDevices;
// Up to this many entries a walk is cheaper than a hash of the other clock.
constexpr qsizetype kLinearEntries = 16;

// The order in which entries are kept when a clock must shed some: larger counters first, then
// smaller device ids, so the choice never depends on which clock came first.
bool ranksBefore(const VectorClock::Entry& a, const VectorClock::Entry& b)
{
    if (a.second != b.second)
        return a.second > b.second;
    return a.first < b.first;
}

[[noreturn]] void failTooManyDevices()
{
    throw RecordFormatError(
        QStringLiteral("VectorClock: more than %1 devices").arg(QString::number(kMaxDevices)));
}

qint64 checkedCounter(const Json& value, const std::string& device)
{
    const qint64 count = RecordReader::toInteger(value, kVectorClockName, device.c_str());
    if (count < 0 || count > kMaxCounter)
        throw RecordFormatError(QStringLiteral("VectorClock: \"%1\" is out of range: %2")
                                    .arg(QString::fromStdString(device), QString::number(count)));
    return count;
}

// Device id -> position in `entries`.
QHash<QString, qsizetype> positions(const QList<VectorClock::Entry>& entries)
{
    QHash<QString, qsizetype> byDevice;
    byDevice.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        byDevice.insert(entries[i].first, i);
    return byDevice;
}

// Reads version vector text straight into its entries, one hash lookup per member, and stops
// at the first member beyond the device cap: a document tree of a long object would cost time
// in the square of its length before the cap could even be looked at.
class ClockTextReader final : public nlohmann::json_sax<Json> {
public:
    QList<VectorClock::Entry> entries;
    bool malformed = false;
    std::string malformedAt;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(v)); }
    bool binary(binary_t&) override { return value(Json::binary({})); }
    bool start_object(std::size_t) override
    {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return value(Json::object());
    }
    bool key(string_t& k) override
    {
        key_ = k;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return value(Json::array()); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        malformed = true;
        malformedAt = std::to_string(position);
        return false;
    }

private:
    // Members only hold counters: anything else, and any top level but an object, is refused
    // before it is read further.
    bool value(const Json& v)
    {
        if (depth_ == 0)
            throw RecordFormatError(
                QStringLiteral("VectorClock: expected a map, got ") + RecordReader::kindName(v));
        const qint64 count = checkedCounter(v, key_);
        QString device = QString::fromStdString(key_);
        // Most vectors name a device or two: a walk finds a repeat sooner than a hash is built.
        if (entries.size() <= kLinearEntries) {
            for (VectorClock::Entry& entry : entries) {
                if (entry.first == device) {
                    entry.second = count;
                    return true;
                }
            }
        } else {
            if (index_.isEmpty())
                index_ = positions(entries);
            const auto found = index_.constFind(device);
            if (found != index_.cend()) {
                entries[*found].second = count;
                return true;
            }
            index_.insert(device, entries.size());
        }
        if (entries.size() >= kMaxDevices)
            failTooManyDevices();
        entries.append({ std::move(device), count });
        return true;
    }

    int depth_ = 0;
    std::string key_;
    QHash<QString, qsizetype> index_;
};

} // namespace

qsizetype VectorClock::indexOf(const QString& deviceId) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == deviceId)
            return i;
    }
    return -1;
}

bool VectorClock::contains(const QString& deviceId) const
{
    return indexOf(deviceId) >= 0;
}

qint64 VectorClock::counter(const QString& deviceId) const
{
    const qsizetype i = indexOf(deviceId);
    return i >= 0 ? entries_[i].second : 0;
}

VectorClock VectorClock::tick(const QString& deviceId) const
{
    VectorClock next = *this;
    const qsizetype i = indexOf(deviceId);
    // This device's own entry counts across all its writes (see DeviceCounter).
    const std::optional<qint64> counted
        = DeviceCounter::instance().next(deviceId, i >= 0 ? next.entries_[i].second : 0);
    if (i >= 0) {
        // Only a peer's hand can bring a counter this far; one more would make the row
        // unreadable everywhere, so it stays where it is.
        if (counted)
            next.entries_[i].second = *counted;
        else if (next.entries_[i].second < kMaxCounter)
            next.entries_[i].second += 1;
        return next;
    }
    if (next.entries_.size() < kMaxDevices) {
        next.entries_.append({ deviceId, counted.value_or(1) });
        return next;
    }
    // A full clock makes room by dropping its least entry. The device may be missing because a
    // merge past the cap dropped it, with a counter no larger than any entry kept then (and the
    // largest counter never shrinks since): one more than the largest is past every counter it
    // ever had here, so this change never looks older than, or the same as, what it replaces.
    qsizetype least = 0;
    qint64 largest = 0;
    for (qsizetype j = 0; j < next.entries_.size(); ++j) {
        if (ranksBefore(next.entries_[least], next.entries_[j]))
            least = j;
        largest = std::max(largest, next.entries_[j].second);
    }
    next.entries_.remove(least);
    next.entries_.append(
        { deviceId, std::max(counted.value_or(0), largest < kMaxCounter ? largest + 1 : kMaxCounter) });
    return next;
}

VectorClock VectorClock::merge(const VectorClock& other) const
{
    VectorClock merged = *this;
    const bool hashed = entries_.size() + other.entries_.size() > kLinearEntries;
    QHash<QString, qsizetype> byDevice = hashed ? positions(merged.entries_) : QHash<QString, qsizetype>();
    for (const Entry& theirs : other.entries_) {
        qsizetype i = -1;
        if (hashed) {
            const auto found = byDevice.constFind(theirs.first);
            if (found == byDevice.cend())
                byDevice.insert(theirs.first, merged.entries_.size());
            else
                i = *found;
        } else {
            i = merged.indexOf(theirs.first);
        }
        if (i < 0)
            merged.entries_.append(theirs);
        else if (theirs.second > merged.entries_[i].second)
            merged.entries_[i].second = theirs.second;
    }
    if (merged.entries_.size() > kMaxDevices)
        merged.keepLargest();
    return merged;
}

void VectorClock::keepLargest()
{
    // The same entries whichever side merges into which, so two devices settle on one clock.
    // Leaving an entry out only lowers that counter to 0, never raises one: the clock may look
    // concurrent with (or older than) a version it has seen, never newer than one it has not,
    // and a local change still wins through tick.
    QList<Entry> ranked = entries_;
    std::nth_element(ranked.begin(), ranked.begin() + (kMaxDevices - 1), ranked.end(), ranksBefore);
    const Entry& last = ranked[kMaxDevices - 1];
    QList<Entry> kept;
    kept.reserve(kMaxDevices);
    for (const Entry& entry : std::as_const(entries_)) {
        if (!ranksBefore(last, entry))
            kept.append(entry);
    }
    entries_ = std::move(kept);
}

ClockRelation VectorClock::compare(const VectorClock& other) const
{
    bool thisAhead = false;
    bool otherAhead = false;
    const auto weigh = [&](qint64 a, qint64 b) {
        if (b < a)
            thisAhead = true;
        if (a < b)
            otherAhead = true;
        return thisAhead && otherAhead;
    };
    if (entries_.size() <= kLinearEntries && other.entries_.size() <= kLinearEntries) {
        for (const Entry& mine : entries_) {
            if (weigh(mine.second, other.counter(mine.first)))
                return ClockRelation::concurrent;
        }
        for (const Entry& theirs : other.entries_) {
            if (!contains(theirs.first) && weigh(0, theirs.second))
                return ClockRelation::concurrent;
        }
    } else {
        QHash<QString, qint64> theirCounters;
        theirCounters.reserve(other.entries_.size());
        for (const Entry& theirs : other.entries_)
            theirCounters.insert(theirs.first, theirs.second);
        qsizetype shared = 0;
        for (const Entry& mine : entries_) {
            const auto found = theirCounters.constFind(mine.first);
            if (found != theirCounters.cend())
                ++shared;
            if (weigh(mine.second, found == theirCounters.cend() ? 0 : *found))
                return ClockRelation::concurrent;
        }
        // Every device the other clock has and this one lacks counts as 0 here.
        if (shared < other.entries_.size()) {
            QSet<QString> mineOnly;
            mineOnly.reserve(entries_.size());
            for (const Entry& mine : entries_)
                mineOnly.insert(mine.first);
            for (const Entry& theirs : other.entries_) {
                if (!mineOnly.contains(theirs.first) && weigh(0, theirs.second))
                    return ClockRelation::concurrent;
            }
        }
    }
    if (thisAhead)
        return ClockRelation::after;
    if (otherAhead)
        return ClockRelation::before;
    return ClockRelation::equal;
}

Json VectorClock::toJson() const
{
    Json map = Json::object();
    for (const Entry& entry : entries_)
        map[entry.first.toStdString()] = static_cast<std::int64_t>(entry.second);
    return map;
}

QString VectorClock::serialize() const
{
    std::string text;
    appendJson(text);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void VectorClock::appendJson(std::string& out) const
{
    // A device named twice (no operation makes one) keeps the document's rule: its first place,
    // its last counter.
    bool repeated = false;
    if (entries_.size() <= 8) {
        for (qsizetype i = 1; i < entries_.size() && !repeated; ++i)
            for (qsizetype j = 0; j < i && !repeated; ++j)
                repeated = entries_[i].first == entries_[j].first;
    } else {
        QSet<QString> devices;
        devices.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            if (devices.contains(entry.first)) {
                repeated = true;
                break;
            }
            devices.insert(entry.first);
        }
    }
    if (repeated) {
        out += jsonDump(toJson()).toStdString();
        return;
    }
    out += '{';
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!first)
            out += ',';
        first = false;
        JsonText::appendString(out, entry.first);
        out += ':';
        JsonText::appendInt(out, entry.second);
    }
    out += '}';
}

VectorClock VectorClock::fromJson(const Json& map)
{
    if (!map.is_object())
        throw RecordFormatError(
            QStringLiteral("VectorClock: expected a map, got ") + RecordReader::kindName(map));
    if (qsizetype(map.size()) > kMaxDevices)
        failTooManyDevices();
    VectorClock clock;
    clock.entries_.reserve(qsizetype(map.size()));
    QHash<QString, qsizetype> byDevice;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qint64 count = checkedCounter(it.value(), it.key());
        QString device = QString::fromStdString(it.key());
        const auto found = byDevice.constFind(device);
        if (found != byDevice.cend()) {
            clock.entries_[*found].second = count;
            continue;
        }
        byDevice.insert(device, clock.entries_.size());
        clock.entries_.append({ std::move(device), count });
    }
    return clock;
}

VectorClock VectorClock::parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    ClockTextReader reader;
    bool complete = false;
    try {
        complete = Json::sax_parse(utf8.constBegin(), utf8.constEnd(), &reader);
    } catch (const Json::exception&) {
        // A number beyond what a double holds: malformed all the same.
        reader.malformed = true;
    }
    if (!complete || reader.malformed)
        throw RecordFormatError(
            QStringLiteral("VectorClock: malformed version vector text (Malformed JSON at byte ")
            + QString::fromStdString(reader.malformedAt) + QLatin1Char(')'));
    VectorClock clock;
    clock.entries_ = std::move(reader.entries);
    return clock;
}

VectorClock VectorClock::readField(const Json* value, const char* record, const char* key)
{
    const QString field = QStringLiteral("%1: \"%2\" ").arg(QLatin1String(record), QLatin1String(key));
    if (!value)
        throw RecordFormatError(field + QStringLiteral("is missing"));
    try {
        if (value->is_string())
            return parse(value->get<QString>());
        if (value->is_object())
            return fromJson(*value);
    } catch (const RecordFormatError& e) {
        throw RecordFormatError(field + QStringLiteral("is not a version vector: ") + e.message());
    }
    throw RecordFormatError(field + QStringLiteral("must be version vector text or a map, got ")
        + RecordReader::kindName(*value));
}

QString VectorClock::toString() const
{
    return QStringLiteral("VectorClock(") + serialize() + QLatin1Char(')');
}

bool operator==(const VectorClock& a, const VectorClock& b)
{
    if (a.entries_.size() != b.entries_.size())
        return false;
    if (a.entries_.size() > kLinearEntries) {
        QHash<QString, qint64> counters;
        counters.reserve(b.entries_.size());
        for (const VectorClock::Entry& entry : b.entries_)
            counters.insert(entry.first, entry.second);
        for (const VectorClock::Entry& entry : a.entries_) {
            const auto found = counters.constFind(entry.first);
            if (found == counters.cend() || *found != entry.second)
                return false;
        }
        return true;
    }
    for (const VectorClock::Entry& entry : a.entries_) {
        const qsizetype i = b.indexOf(entry.first);
        if (i < 0 || b.entries_[i].second != entry.second)
            return false;
    }
    return true;
}

size_t qHash(const VectorClock& clock, size_t seed) noexcept
{
    size_t combined = 0;
    for (const VectorClock::Entry& entry : clock.entries())
        combined += qHashMulti(0, entry.first, entry.second);
    return qHashMulti(seed, combined);
}
