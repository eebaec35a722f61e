/*
 * Converts a paired device to JSON and back, where the pairing time is the only member that needs
 * real parsing. Reading goes through textMember and parseIsoTime, and the first bad member throws,
 * so a caller gets a complete device or none. Writing goes through formatUtc, whose text
 * parseIsoTime reads again by its "Z" branch.
 */
#include "sync/paired_device.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <stdexcept>

namespace {

QString textMember(const Json& json, const char* name)
{
    auto it = json.find(name);
    if (it == json.end() || !it->is_string())
        throw std::invalid_argument(
            std::string("Paired device member \"") + name + "\" is missing or not text");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<QDateTime> PairedDevice::parseIsoTime(const QString& text)
{
    // Date, then "T" or a blank, the time with optional fraction, then an optional zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?\s*$)"));
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction and 8 the zone. A group that
    // took no part is empty and toInt() makes it 0, so "2024-05-01" reads as local midnight.
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    // Padding before the cut scales short fractions: "5" becomes "5000", then "500", so 500 ms.
    // Longer ones are truncated, not rounded: "123987" gives 123.
    if (!m.captured(7).isEmpty())
        ms = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, Qt::UTC);
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    // "-05:30" gives digits "0530" and an offset of -19800 seconds; "+08" has no minute digits, so
    // its minutes are 0.
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.mid(2, 2).toInt();
    // No zone lies beyond ±14:00; Qt turns such an offset into an invalid time, which would
    // be written back as a text that no longer reads.
    if (minutes > 59 || hours * 60 + minutes > 14 * 60)
        return std::nullopt;
    const QDateTime utc = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60))).toUTC();
    if (!utc.isValid())
        return std::nullopt;
    return utc;
}

QString PairedDevice::formatUtc(const QDateTime& time)
{
    // The conversion must come before the literal "Z": 10:00 at +08:00 is written as 02:00.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

Json PairedDevice::toJson() const
{
    Json json = Json::object();
    json["deviceId"] = deviceId;
    json["deviceName"] = deviceName;
    json["pairedAt"] = formatUtc(pairedAt);
    return json;
}

PairedDevice PairedDevice::fromJson(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("A paired device must be a JSON object");
    PairedDevice device;
    device.deviceId = textMember(json, "deviceId");
    device.deviceName = textMember(json, "deviceName");
    const QString time = textMember(json, "pairedAt");
    const auto parsed = parseIsoTime(time);
    if (!parsed)
        throw std::invalid_argument("Paired device time is not an ISO 8601 date-time");
    device.pairedAt = *parsed;
    return device;
}
