/*
 * Turns the values of one JSON map into typed values and throws RecordFormatError for what does
 * not fit. The required accessors look a key up with find and report problems through fail or the
 * static helpers. The optional and fallback ones first ask has and then call the required one, so
 * a present but bad value still throws. Times pass through integer and then timeFromMs. The reader
 * keeps only a reference to the map and the bare name pointer, so both must outlive it.
 */
#include "data/models/record_reader.h"

#include <cmath>
#include <limits>

namespace {
// Both texts go into one arg call, so a %2 inside the record name is not replaced in turn. The
// result looks like SessionSummary: "id".
QString describe(const char* record, const char* key)
{
    return QStringLiteral("%1: \"%2\"").arg(QLatin1String(record), QLatin1String(key));
}
} // namespace

RecordReader::RecordReader(const Json& map, const char* recordName)
    : map_(map)
    , record_(recordName)
{
    // Checked once here, because a lookup in a list or a number would find nothing and optional
    // keys would pass as absent.
    if (!map_.is_object())
        throw RecordFormatError(
            QStringLiteral("%1: expected a map, got %2").arg(QLatin1String(record_), kindName(map_)));
}

const Json* RecordReader::find(const char* key) const
{
    const auto it = map_.find(key);
    // The end test comes first, since the end iterator must not be dereferenced. The pointer
    // returned leads into the caller's map, so it must not be kept past a change to that map.
    if (it == map_.end() || it->is_null())
        return nullptr;
    return &*it;
}

void RecordReader::fail(const char* key, const QString& problem) const
{
    throw RecordFormatError(describe(record_, key) + QLatin1Char(' ') + problem);
}

Json RecordReader::decodeText(const char* key, const QString& text) const
{
    try {
        return jsonParse(text);
    } catch (const JsonParseError& e) {
        // fail is declared [[noreturn]], which is why nothing is returned after the catch.
        fail(
            key, QStringLiteral("is not valid JSON text (") + QString::fromUtf8(e.what()) + QLatin1Char(')'));
    }
}

QString RecordReader::text(const char* key) const
{
    const Json* value = find(key);
    if (!value)
        fail(key, QStringLiteral("is missing"));
    if (!value->is_string())
        fail(key, QStringLiteral("must be text, got ") + kindName(*value));
    return value->get<QString>();
}

std::optional<QString> RecordReader::optionalText(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return text(key);
}

QString RecordReader::textOr(const char* key, const QString& fallback) const
{
    return has(key) ? text(key) : fallback;
}

qint64 RecordReader::integer(const char* key) const
{
    const Json* value = find(key);
    if (!value)
        fail(key, QStringLiteral("is missing"));
    return toInteger(*value, record_, key);
}

std::optional<qint64> RecordReader::optionalInteger(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return integer(key);
}

qint64 RecordReader::integerOr(const char* key, qint64 fallback) const
{
    return has(key) ? integer(key) : fallback;
}

double RecordReader::real(const char* key) const
{
    const Json* value = find(key);
    if (!value)
        fail(key, QStringLiteral("is missing"));
    // Integers pass too and are widened to double, which is exact up to 2^53.
    if (!value->is_number())
        fail(key, QStringLiteral("must be a number, got ") + kindName(*value));
    return value->get<double>();
}

double RecordReader::realOr(const char* key, double fallback) const
{
    return has(key) ? real(key) : fallback;
}

bool RecordReader::flag(const char* key, bool fallback) const
{
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!value->is_number())
        fail(key, QStringLiteral("must be a number, got ") + kindName(*value));
    // Compared as a double, so 1 and 1.0 both give true; 0, 2 and 0.5 give false without an error.
    return value->get<double>() == 1.0;
}

QDateTime RecordReader::time(const char* key) const
{
    return timeFromMs(integer(key), record_, key);
}

std::optional<QDateTime> RecordReader::optionalTime(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return time(key);
}

qint64 RecordReader::toInteger(const Json& number, const char* record, const char* key)
{
    // Exact as a double, whereas 2^63 - 1, the largest qint64, would round up to it; hence the
    // strict upper bound below.
    constexpr double limit = 9223372036854775808.0; // 2^63
    switch (number.type()) {
    case Json::value_t::number_integer:
        return number.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = number.get<std::uint64_t>();
        // A larger value would turn negative in the cast. The break leads to the range error after
        // the switch.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            break;
        return static_cast<qint64>(u);
    }
    case Json::value_t::number_float: {
        const double whole = std::trunc(number.get<double>());
        // Negated so that NaN, for which both comparisons are false, is refused as well. For
        // example, -2.7 has become -2 and passes, while 9.3e18 is refused.
        if (!(whole >= -limit && whole < limit))
            break;
        return static_cast<qint64>(whole);
    }
    default:
        throw RecordFormatError(
            describe(record, key) + QStringLiteral(" must be a number, got ") + kindName(number));
    }
    throw RecordFormatError(
        describe(record, key) + QStringLiteral(" is out of range: ") + QString::fromStdString(number.dump()));
}

QDateTime RecordReader::timeFromMs(qint64 ms, const char* record, const char* key)
{
    QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    // QDateTime covers a little less than the full 64-bit range; refuse what it cannot hold
    // instead of keeping a time that would write back differently.
    if (!time.isValid() || time.toMSecsSinceEpoch() != ms)
        throw RecordFormatError(
            describe(record, key) + QStringLiteral(" is out of range: ") + QString::number(ms));
    return time;
}

QString RecordReader::kindName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("a boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QStringLiteral("a number");
    case Json::value_t::string:
        return QStringLiteral("text");
    case Json::value_t::array:
        return QStringLiteral("a list");
    case Json::value_t::object:
        return QStringLiteral("a map");
    case Json::value_t::binary:
        return QStringLiteral("binary data");
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("an unknown value");
}

// Text comes out without quotes, so the text 5 and the number 5 give the same result.
QString RecordReader::anyToText(const Json& value)
{
    if (value.is_string())
        return value.get<QString>();
    return jsonDumpString(value);
}

qint64 recordTimeMs(const QDateTime& time)
{
    // An invalid time therefore reads back as a valid one, the start of 1970 in UTC, and not as
    // absent.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}
