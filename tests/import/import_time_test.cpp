/*
 * Pins down how an import turns date text and epoch numbers into milliseconds since 1970 UTC, and
 * what its two hash functions return. The two text parsers answer with an empty optional when they
 * can't read a value, while fromEpochNumber throws an ImportFormatError when a number is out of
 * range. The time tests run in a fixed zone, because ISO text without a zone is read as local time
 * and would otherwise depend on the machine.
 */
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_time.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// Computes the expected values with Qt, independently of ImportTime. The text has to end in Z, or
// Qt would read it as local time and the expectation would move with the zone.
qint64 utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Local times below are read in Shanghai (UTC+8, no daylight saving since 1991).
class ImportTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTz_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // Makes the C library take up the new TZ value; a zone it had already read could stay in
        // force without this.
        tzset();
    }
    void TearDown() override
    {
        qputenv("TZ", savedTz_);
        tzset();
    }

private:
    QByteArray savedTz_;
};

} // namespace

// Month, day, hour and minute need two digits, so "2024-5-1" and "10:3Z" are refused, while the
// separators between them may be missing. Values that are too large or zero are carried over:
// month 0 of 2024 is December 2023, and day 0 of that is the last day of the month before,
// 2023-11-30.
TEST_F(ImportTimeTest, ReadsIsoDatesAndTimes)
{
    struct Case {
        const char* text;
        // Empty where the text has to be refused.
        std::optional<qint64> ms;
    };
    // An offset is subtracted to reach UTC: 10:30 at +08:00 is 02:30, and at -0130 it is 12:00.
    // Digits beyond the milliseconds are cut off, not rounded, so ,9999999 gives .999. The year
    // -000001 is written as -2 for QDate, which has no year 0 and counts from -1 straight to 1.
    const Case cases[] = {
        { "2024-05-01T10:30:00Z", utc("2024-05-01T10:30:00Z") },
        { "2024-05-01T10:30:00z", utc("2024-05-01T10:30:00Z") },
        { "2024-05-01 10:30:00 Z", utc("2024-05-01T10:30:00Z") },
        // Without a zone: local time.
        { "2024-05-01 10:30", utc("2024-05-01T02:30:00Z") },
        { "2024-05-01T10", utc("2024-05-01T02:00:00Z") },
        { "2024-05-01", utc("2024-04-30T16:00:00Z") },
        { "2024-05-01T10:30:00+08:00", utc("2024-05-01T02:30:00Z") },
        { "2024-05-01T10:30:00-0130", utc("2024-05-01T12:00:00Z") },
        { "2024-05-01T10:30:00 +08", utc("2024-05-01T02:30:00Z") },
        { "2024-05-01T10:30:00.123456Z", utc("2024-05-01T10:30:00.123Z") },
        { "2024-05-01T10:30:00,9999999Z", utc("2024-05-01T10:30:00.999Z") },
        { "20240501T103000Z", utc("2024-05-01T10:30:00Z") },
        { "2024-0501 1030Z", utc("2024-05-01T10:30:00Z") },
        { "+002024-05-01T00:00:00Z", utc("2024-05-01T00:00:00Z") },
        { "-000001-01-01T00:00:00Z", QDateTime(QDate(-2, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() },
        // Fields out of range roll over.
        { "2024-13-01T00:00:00Z", utc("2025-01-01T00:00:00Z") },
        { "2024-02-30T00:00:00Z", utc("2024-03-01T00:00:00Z") },
        { "2024-01-01T24:00:00Z", utc("2024-01-02T00:00:00Z") },
        { "2024-01-01T00:99:00Z", utc("2024-01-01T01:39:00Z") },
        { "2024-00-00T00:00:00Z", utc("2023-11-30T00:00:00Z") },
        // Not of this form.
        { "2024-5-1", std::nullopt },
        { "2024-05-01T1030:00Z", utc("2024-05-01T10:30:00Z") },
        { "2024-05-01T10:3Z", std::nullopt },
        { "2024-05-01T10:30:00+8", std::nullopt },
        { "2024-05-01 10:30 extra", std::nullopt },
        { "24-05-01", std::nullopt },
        { "", std::nullopt },
        // Beyond the representable range.
        { "+300000-01-01T00:00:00Z", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImportTime::parseIso(c.text), c.ms);
    }
}

TEST_F(ImportTimeTest, ReadsLooseDatesAsUtc)
{
    struct Case {
        QString text;
        std::optional<qint64> ms;
    };
    // The year comes first, and month, day and hour may have one digit. A minute may not: "10:3"
    // is dropped and the date stands at midnight. The afternoon mark after 10:30 is ignored. Month
    // 13 with day 40 carries to January 2025 and on to 9 February. A reading in the fixture's
    // local zone would be eight hours off.
    const Case cases[] = {
        { "2024/05/01 10:30", utc("2024-05-01T10:30:00Z") },
        { "2024/5/1", utc("2024-05-01T00:00:00Z") },
        { "2024年5月1日 10:30:15", utc("2024-05-01T10:30:15Z") },
        { "2024-5-1\u300010:30 下午", utc("2024-05-01T10:30:00Z") },
        { "  2024/12/31 9:05 ", utc("2024-12-31T09:05:00Z") },
        { "2024/13/40", utc("2025-02-09T00:00:00Z") },
        { "2024/5/1 10:3", utc("2024-05-01T00:00:00Z") },
        { "5/1/2024", std::nullopt },
        { "yesterday", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ImportTime::parseLooseDate(c.text), c.ms);
    }
}

TEST_F(ImportTimeTest, CountsBelowOneHundredBillionAreSeconds)
{
    EXPECT_EQ(ImportTime::fromEpochNumber(1714530600), 1714530600000);
    EXPECT_EQ(ImportTime::fromEpochNumber(1714530600000.0), 1714530600000);
    EXPECT_EQ(ImportTime::fromEpochNumber(1714530600.5), 1714530600500);
    // The two sides of the limit: 99999999999 is still multiplied by 1000, and 100000000000 is
    // taken as milliseconds already.
    EXPECT_EQ(ImportTime::fromEpochNumber(99999999999.0), 99999999999000);
    EXPECT_EQ(ImportTime::fromEpochNumber(100000000000.0), 100000000000);
    EXPECT_EQ(ImportTime::fromEpochNumber(-1.5), -1500);
    EXPECT_EQ(ImportTime::fromEpochNumber(8.64e15), 8640000000000000);
    // The largest accepted value is 8.64e15. A double still holds whole numbers exactly at this
    // size, so adding 1 really gives the next one.
    EXPECT_THROW(ImportTime::fromEpochNumber(8.64e15 + 1), ImportFormatError);
    // Far beyond what a qint64 can hold, so the range has to be checked before the number is
    // converted.
    EXPECT_THROW(ImportTime::fromEpochNumber(1e300), ImportFormatError);
}

TEST(ImportHashes, StableHashAndCounter)
{
    // A fixed result, because the hash serves as a stored message id. If it changed, importing a
    // file again would no longer find the rows it made earlier.
    EXPECT_EQ(importStableHash(QStringLiteral("conv|user|hi|")), QStringLiteral("c86f4b2dd2a9d308"));
    struct Case {
        QString text;
        int counter;
    };
    // Empty text is valid input and has a counter of its own.
    const Case cases[] = {
        { "", 2 },
        { "a", 771 },
        { "7|1714530600000", 661 },
        { "m-1|0", 529 },
        // The emoji counts as one code point.
        { QString::fromUtf8("中文😀"), 692 },
        { "imported", 128 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(importCounter(c.text), c.counter) << c.text.toStdString();
}
