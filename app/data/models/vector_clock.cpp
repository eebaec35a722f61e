#include "data/models/vector_clock.h"

#include "data/models/record_reader.h"

#include <QHash>

namespace {
constexpr const char* kVectorClockName = "VectorClock";
// Far below the 64-bit limit: a clock that reads back can always be ticked and merged without
// overflowing, whatever a peer sent.
constexpr qint64 kMaxCounter = qint64(1) << 62;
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
    if (i >= 0)
        next.entries_[i].second += 1;
    else
        next.entries_.append({ deviceId, 1 });
    return next;
}

VectorClock VectorClock::merge(const VectorClock& other) const
{
    VectorClock merged = *this;
    for (const Entry& theirs : other.entries_) {
        const qsizetype i = merged.indexOf(theirs.first);
        if (i < 0)
            merged.entries_.append(theirs);
        else if (theirs.second > merged.entries_[i].second)
            merged.entries_[i].second = theirs.second;
    }
    return merged;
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
    for (const Entry& mine : entries_) {
        if (weigh(mine.second, other.counter(mine.first)))
            return ClockRelation::concurrent;
    }
    for (const Entry& theirs : other.entries_) {
        if (!contains(theirs.first) && weigh(0, theirs.second))
            return ClockRelation::concurrent;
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
    return jsonDumpString(toJson());
}

VectorClock VectorClock::fromJson(const Json& map)
{
    if (!map.is_object())
        throw RecordFormatError(
            QStringLiteral("VectorClock: expected a map, got ") + RecordReader::kindName(map));
    VectorClock clock;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString device = QString::fromStdString(it.key());
        const qint64 count = RecordReader::toInteger(it.value(), kVectorClockName, it.key().c_str());
        if (count < 0 || count > kMaxCounter)
            throw RecordFormatError(QStringLiteral("VectorClock: \"%1\" is out of range: %2")
                                        .arg(device, QString::number(count)));
        const qsizetype i = clock.indexOf(device);
        if (i >= 0)
            clock.entries_[i].second = count;
        else
            clock.entries_.append({ device, count });
    }
    return clock;
}

VectorClock VectorClock::parse(const QString& text)
{
    Json decoded;
    try {
        decoded = jsonParse(text);
    } catch (const JsonParseError& e) {
        throw RecordFormatError(QStringLiteral("VectorClock: malformed version vector text (")
            + QString::fromUtf8(e.what()) + QLatin1Char(')'));
    }
    return fromJson(decoded);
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
