/*
 * Converts one message id and its version vector to and from JSON, refusing malformed input with a
 * type error. Reading checks the object's shape first, then passes each counter through
 * truncatedCounter, which brings unsigned, signed and fractional JSON numbers into qint64 or
 * throws, naming the device.
 */
#include "sync/transport/vector_summary_entry.h"

#include "sync/transport/sync_wire_error.h"

#include <cmath>
#include <limits>

namespace {

[[noreturn]] void entryTypeError(const QString& problem)
{
    throw SyncWireError(SyncWireError::Kind::Type, QStringLiteral("Invalid summary entry: ") + problem);
}

qint64 truncatedCounter(const Json& value, const QString& deviceId)
{
    // Tested before the signed case because is_number_integer() also accepts unsigned values: 2^63
    // read there as qint64 would turn negative instead of being refused.
    if (value.is_number_unsigned()) {
        if (value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            entryTypeError(QStringLiteral("counter of %1 is out of range").arg(deviceId));
        return qint64(value.get<quint64>());
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (!value.is_number_float())
        entryTypeError(QStringLiteral("counter of %1 is not a number").arg(deviceId));
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. The range test has to precede
    // the cast, since converting an out-of-range double to an integer is undefined.
    const double number = std::trunc(value.get<double>());
    // 2^63 itself is out of range, and NaN fails both comparisons.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
        entryTypeError(QStringLiteral("counter of %1 is out of range").arg(deviceId));
    return static_cast<qint64>(number);
}

} // namespace

Json VectorSummaryEntry::toJson() const
{
    Json counters = Json::object();
    // Written by key, so a device id listed twice keeps its last counter.
    for (const auto& [deviceId, counter] : vector)
        counters[deviceId.toStdString()] = counter;
    Json json = Json::object();
    json["messageId"] = messageId.toStdString();
    json["vector"] = std::move(counters);
    return json;
}

VectorSummaryEntry VectorSummaryEntry::fromJson(const Json& map)
{
    if (!map.is_object())
        entryTypeError(QStringLiteral("not an object"));
    const auto idIt = map.find("messageId");
    if (idIt == map.end() || !idIt->is_string())
        entryTypeError(QStringLiteral("messageId is not text"));
    const auto vectorIt = map.find("vector");
    if (vectorIt == map.end() || !vectorIt->is_object())
        entryTypeError(QStringLiteral("vector is not an object"));
    VectorSummaryEntry entry;
    entry.messageId = QString::fromStdString(idIt->get<std::string>());
    for (const auto& [deviceId, value] : vectorIt->items()) {
        const QString device = QString::fromStdString(deviceId);
        entry.vector.append({ device, truncatedCounter(value, device) });
    }
    return entry;
}
