#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string_view>

// Reading the times written in chat exports. Results are milliseconds since the epoch, UTC.
class ImportTime {
public:
    // The farthest instant from the epoch that a time may be: 100,000,000 days.
    static constexpr qint64 kMaxMs = 8'640'000'000'000'000LL;
    // The time of an imported message when its file names none for it nor for anything before
    // it. Fixed, so that the same file gives the same rows at every import; the clock of the
    // importing run would give each import rows of its own.
    static constexpr qint64 kUnknownMs = 0;

    // An ISO 8601 date or date-time: a year of 4 to 6 digits with an optional sign, month and
    // day with or without "-", then optionally "T" or a space, the hour, and optionally minutes,
    // seconds and a fraction ("." or ","; digits after the sixth are ignored), each with or
    // without ":"; then optionally a zone, "Z" or an offset ("+08", "+0800", "+08:00"), also
    // after a space. Fields out of range roll over as calendar arithmetic does (month 13 is
    // January of the next year). Without a zone the time is local time. Nothing when the text
    // is not of this form or the instant lies beyond kMaxMs.
    static std::optional<qint64> parseIso(std::string_view text);

    // A date written loosely: 年 and 月 read as "-", 日 is dropped, "/" reads as "-", then the
    // trimmed text must begin with a four-digit year, month and day, optionally followed by
    // white space and hour:minute[:second]. Taken as UTC, fields rolled over; whatever follows
    // is ignored. Nothing when the start does not match.
    static std::optional<qint64> parseLooseDate(const QString& text);

    // A count since the epoch: below 1e11 it counts seconds, from 1e11 on milliseconds;
    // truncated to whole milliseconds. Throws ImportFormatError beyond kMaxMs.
    static qint64 fromEpochNumber(double value);

    // Wall-clock fields in local time, out-of-range values rolled over. Nothing beyond kMaxMs.
    static std::optional<qint64> fromLocalFields(
        qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second);

    // Days since the epoch of a proleptic Gregorian date whose month and day may lie outside
    // their usual ranges.
    static qint64 daysFromCivil(qint64 year, qint64 month, qint64 day);
};
