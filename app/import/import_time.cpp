/*
 * Turns written dates, wall-clock fields and epoch numbers into milliseconds since the epoch. Text
 * is first matched into broken-down fields, strictly for the ISO form and loosely for the other.
 * The fields then share one conversion, which counts days and milliseconds, applies the local zone
 * unless the fields are marked as UTC, and checks the range. Values outside their usual range are
 * carried by plain arithmetic rather than refused. Text or fields that cannot be used give
 * nothing, while an epoch number out of range throws.
 */
#include "import/import_time.h"

#include "import/import_format_error.h"
#include "text/import_text.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero. floorDiv(-1, 12) is -1,
// not 0, which is what lets month 0 fall into the previous year.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The broken-down time, before roll-over.
struct Fields {
    qint64 year = 0;
    qint64 month = 1;
    qint64 day = 1;
    qint64 hour = 0;
    qint64 minute = 0;
    qint64 second = 0;
    qint64 micros = 0;
    // When set, the fields are already UTC and the machine's zone is left out of the conversion.
    bool utc = false;
};

// Naive milliseconds: the fields as if they were UTC.
std::optional<qint64> naiveMs(const Fields& f)
{
    // Beyond these the arithmetic below could overflow; such times are out of range anyway.
    if (std::llabs(f.year) > 10'000'000 || std::llabs(f.month) > 1'000'000
        || std::llabs(f.day) > 1'000'000'000 || std::llabs(f.hour) > 1'000'000'000
        || std::llabs(f.minute) > 1'000'000'000 || std::llabs(f.second) > 1'000'000'000)
        return std::nullopt;
    // Within the limits above the year term stays near 3e17 and the others lower still, far from
    // the 64-bit limit. Microseconds are cut to whole milliseconds, so 999999 gives 999.
    const qint64 days = ImportTime::daysFromCivil(f.year, f.month, f.day);
    return days * 86'400'000 + f.hour * 3'600'000 + f.minute * 60'000 + f.second * 1000 + f.micros / 1000;
}

std::optional<qint64> instantOf(const Fields& f)
{
    const std::optional<qint64> naive = naiveMs(f);
    // The two days of slack keep a wall time just past the limit that its local offset may still
    // bring back inside; the exact check follows after the shift.
    if (!naive || std::llabs(*naive) > ImportTime::kMaxMs + 2 * 86'400'000LL)
        return std::nullopt;
    qint64 ms = *naive;
    if (!f.utc) {
        // The naive value is spread into date and time in UTC only to read the same clock face
        // again as local time.
        const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
        // A wall time skipped by a daylight-saving change may not be valid. The fallback subtracts
        // the offset the local zone has at the naive instant, so an offset of +08:00 takes off
        // 28,800,000 ms.
        if (local.isValid())
            ms = local.toMSecsSinceEpoch();
        else
            ms -= qint64(wall.toLocalTime().offsetFromUtc()) * 1000;
    }
    if (std::llabs(ms) > ImportTime::kMaxMs)
        return std::nullopt;
    return ms;
}

// Backtracking matcher for the ISO form: each optional piece is tried present first, then
// absent, and the whole text must be used.
class IsoMatcher {
public:
    explicit IsoMatcher(std::string_view s)
        : s_(s)
    {
    }

    std::optional<Fields> match()
    {
        size_t i = 0;
        qint64 sign = 1;
        if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) {
            sign = s_[i] == '-' ? -1 : 1;
            ++i;
        }
        size_t run = 0;
        while (i + run < s_.size() && isDigit(s_[i + run]))
            ++run;
        // The longest year is tried first and shortened until the rest fits. For "20240105", six
        // digits leave "05" as the month and no day, five leave "10" and a lone "5", and four give
        // 2024, 01, 05. With fewer than four digits the loop does not run.
        for (size_t len = std::min<size_t>(run, 6); len >= 4; --len) {
            Fields f;
            f.year = sign * number(i, len);
            size_t j = i + len;
            for (int dash1 = 1; dash1 >= 0; --dash1) {
                if (dash1 && !at(j, '-'))
                    continue;
                const size_t m = j + size_t(dash1);
                if (!twoDigits(m))
                    continue;
                f.month = number(m, 2);
                for (int dash2 = 1; dash2 >= 0; --dash2) {
                    if (dash2 && !at(m + 2, '-'))
                        continue;
                    const size_t d = m + 2 + size_t(dash2);
                    if (!twoDigits(d))
                        continue;
                    f.day = number(d, 2);
                    // The helpers write to f only when they succeed, so a failed attempt leaves
                    // nothing behind for the next one.
                    if (timeAndZone(d + 2, f))
                        return f;
                }
            }
        }
        return std::nullopt;
    }

private:
    bool at(size_t i, char c) const { return i < s_.size() && s_[i] == c; }
    bool twoDigits(size_t i) const { return i + 1 < s_.size() && isDigit(s_[i]) && isDigit(s_[i + 1]); }
    // The caller has checked that these are digits; at most six are read, so the value cannot
    // overflow.
    qint64 number(size_t i, size_t len) const
    {
        qint64 v = 0;
        for (size_t k = 0; k < len; ++k)
            v = v * 10 + (s_[i + k] - '0');
        return v;
    }

    // Optional clock, then optional zone, then the end.
    bool timeAndZone(size_t i, Fields& f) const
    {
        if ((at(i, 'T') || at(i, ' ')) && twoDigits(i + 1)) {
            Fields t = f;
            t.hour = number(i + 1, 2);
            if (minutes(i + 3, t)) {
                f = t;
                return true;
            }
        }
        // Reached without a clock or when the clock did not fit. "2024-01-05 +08" lands here, and
        // its space belongs to the zone.
        Fields z = f;
        if (zone(i, z)) {
            f = z;
            return true;
        }
        return false;
    }

    bool minutes(size_t i, Fields& f) const
    {
        for (int colon = 1; colon >= 0; --colon) {
            if (colon && !at(i, ':'))
                continue;
            const size_t m = i + size_t(colon);
            if (!twoDigits(m))
                continue;
            Fields t = f;
            t.minute = number(m, 2);
            if (seconds(m + 2, t)) {
                f = t;
                return true;
            }
        }
        // No minutes follow, so the hour stands alone, as in "T10" or "T10Z".
        Fields z = f;
        if (zone(i, z)) {
            f = z;
            return true;
        }
        return false;
    }

    bool seconds(size_t i, Fields& f) const
    {
        for (int colon = 1; colon >= 0; --colon) {
            if (colon && !at(i, ':'))
                continue;
            const size_t sIndex = i + size_t(colon);
            if (!twoDigits(sIndex))
                continue;
            Fields t = f;
            t.second = number(sIndex, 2);
            size_t k = sIndex + 2;
            // A separator with no digit after it is not a fraction; it then fails as a zone, so
            // "10:30:15." is refused.
            if ((at(k, '.') || at(k, ',')) && k + 1 < s_.size() && isDigit(s_[k + 1])) {
                size_t end = k + 1;
                while (end < s_.size() && isDigit(s_[end]))
                    ++end;
                Fields frac = t;
                qint64 micros = 0;
                // Short fractions are padded with zeros to six digits: ".5" becomes 500000
                // microseconds. Further digits were already passed over by end.
                for (size_t n = 0; n < 6; ++n)
                    micros = micros * 10 + (k + 1 + n < end ? s_[k + 1 + n] - '0' : 0);
                frac.micros = micros;
                if (zone(end, frac)) {
                    f = frac;
                    return true;
                }
            }
            if (zone(k, t)) {
                f = t;
                return true;
            }
        }
        Fields z = f;
        if (zone(i, z)) {
            f = z;
            return true;
        }
        return false;
    }

    // An optional zone and then the end of the text.
    bool zone(size_t i, Fields& f) const
    {
        // Ending here leaves utc unset, so the fields are read as local time.
        if (i == s_.size())
            return true;
        size_t k = i;
        if (at(k, ' '))
            ++k;
        if ((at(k, 'Z') || at(k, 'z')) && k + 1 == s_.size()) {
            f.utc = true;
            return true;
        }
        if ((at(k, '+') || at(k, '-')) && twoDigits(k + 1)) {
            const qint64 sign = s_[k] == '-' ? -1 : 1;
            const qint64 hours = number(k + 1, 2);
            const size_t after = k + 3;
            // Stays -1 unless one of the three offset spellings reaches exactly to the end of the
            // text.
            qint64 minutesOff = -1;
            if (at(after, ':') && twoDigits(after + 1) && after + 3 == s_.size())
                minutesOff = number(after + 1, 2);
            else if (twoDigits(after) && after + 2 == s_.size())
                minutesOff = number(after, 2);
            else if (after == s_.size())
                minutesOff = 0;
            if (minutesOff < 0)
                return false;
            f.utc = true;
            // The offset is taken off the minutes, which may go negative: 10:00+08:00 becomes hour
            // 10 and minute -480, which adds up to 02:00 UTC.
            f.minute -= sign * (hours * 60 + minutesOff);
            return true;
        }
        return false;
    }

    // Only a view: the text must outlive the matcher.
    std::string_view s_;
};

} // namespace

std::optional<qint64> ImportTime::fromLocalFields(
    qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second)
{
    Fields f;
    f.year = year;
    f.month = month;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    return instantOf(f);
}

qint64 ImportTime::daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    // Month roll-over first, then the civil-to-days formula for the first of that month.
    year += floorDiv(month - 1, 12);
    // Must follow the year's adjustment, which needs the old month. Month 14 becomes 2 of the next
    // year, month 0 becomes 12 of the year before.
    month = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
    // Years are counted from March, so that a leap day falls at the end of its year and does not
    // shift the months.
    const qint64 y = year - (month <= 2 ? 1 : 0);
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    // Days from 1 March to the first of the month: 0 for March, 31 for April, 306 for January.
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and the epoch.
    // For 1970-01-01, era 4 gives 584388 and doe is 135080, which sum to 719468 and so to day 0.
    // The day is added last, so 32 January is 1 February.
    return era * 146097 + doe - 719468 + (day - 1);
}

std::optional<qint64> ImportTime::parseIso(std::string_view text)
{
    const std::optional<Fields> fields = IsoMatcher(text).match();
    if (!fields)
        return std::nullopt;
    return instantOf(*fields);
}

std::optional<qint64> ImportTime::parseLooseDate(const QString& text)
{
    // "2024年1月5日 10:30" becomes "2024-1-5 10:30" before matching.
    QString normal = text;
    normal.replace(QChar(u'年'), QLatin1Char('-'));
    normal.replace(QChar(u'月'), QLatin1Char('-'));
    normal.remove(QChar(u'日'));
    normal.replace(QLatin1Char('/'), QLatin1Char('-'));
    normal = trimText(normal);
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[\\t\\n\\v\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}"
        "\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?"));
    const QRegularExpressionMatch m = pattern.match(normal);
    if (!m.hasMatch())
        return std::nullopt;
    Fields f;
    f.year = m.captured(1).toLongLong();
    f.month = m.captured(2).toLongLong();
    f.day = m.captured(3).toLongLong();
    // A group that took no part captures an empty string, which converts to 0, so a date alone
    // means midnight. A clock that does not fit, such as "9:5", is left out the same way.
    f.hour = m.captured(4).toLongLong();
    f.minute = m.captured(5).toLongLong();
    f.second = m.captured(6).toLongLong();
    f.utc = true;
    return instantOf(f);
}

qint64 ImportTime::fromEpochNumber(double value)
{
    // 1,700,000,000 is taken as seconds and 1,700,000,000,000 as milliseconds. Negative values are
    // below the threshold and so count as seconds.
    const double ms = value < 1e11 ? value * 1000 : value;
    // Checked before the cast, since converting a NaN or an oversized double to an integer is
    // undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > double(kMaxMs))
        throw ImportFormatError(QStringLiteral("消息时间超出了可以表示的范围（距 1970 年超过一亿天）。"));
    return qint64(std::trunc(ms));
}
