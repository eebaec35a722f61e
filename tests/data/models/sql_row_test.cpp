/*
 * Checks the conversions between SQL column values and JSON in both directions, then sends a
 * ChatMessage through a row with creation times at the limits of 64 bits.
 */
#include "data/models/chat_message.h"
#include "data/models/sql_row.h"
#include "record_test_support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace recordtest;

TEST(SqlRow, ColumnValuesMapOntoJsonKinds)
{
    struct Case {
        QVariant value;
        const char* json;
    };
    // A QVariant without a value is null even when it has a type, but one holding a null QString
    // is still text. The smallest qint64 is written as a subtraction because its digits alone
    // overflow before the minus applies.
    const Case cases[] = {
        { QVariant(), "null" },
        { QVariant(QMetaType::fromType<QString>()), "null" },
        { QVariant::fromValue<qint64>(-9223372036854775807LL - 1), "-9223372036854775808" },
        { QVariant(42), "42" },
        { QVariant(0.1), "0.1" },
        { QVariant(1.0), "1.0" },
        { QVariant(QStringLiteral("文本")), "\"文本\"" },
        { QVariant(QString()), "\"\"" },
        { QVariant(true), "true" },
        { QVariant(QVariantList { 1, "a" }), R"([1,"a"])" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonDump(sqlValueToJson(c.value)), QByteArray(c.json)) << c.json;
    // The length is given because the first byte is zero, where a C string would end.
    EXPECT_TRUE(sqlValueToJson(QVariant(QByteArray("\x00\x01", 2))).is_binary());
}

TEST(SqlRow, JsonMapsBecomeRowsOfColumnKinds)
{
    const SqlRow row = jsonToSqlRow(parse(R"({"i":7,"r":2.5,"t":"x","n":null,"u":18446744073709551615})"));
    EXPECT_EQ(row.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(row.value("r").typeId(), QMetaType::Double);
    EXPECT_EQ(row.value("t").typeId(), QMetaType::QString);
    EXPECT_TRUE(row.contains("n"));
    EXPECT_FALSE(row.value("n").isValid());
    // 2^64 - 1 does not fit a signed column value, so it has to stay unsigned on the way in and
    // out.
    EXPECT_EQ(row.value("u").toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(jsonDump(sqlRowToJson(row)),
        QByteArray(R"({"i":7,"n":null,"r":2.5,"t":"x","u":18446744073709551615})"));
    // JSON that is not a map gives an empty row.
    EXPECT_TRUE(jsonToSqlRow(parse("[1]")).isEmpty());
}

TEST(SqlRow, ExtremeTimesSurviveARoundTrip)
{
    for (qint64 ms :
        { std::numeric_limits<qint64>::min(), qint64(-1), qint64(0), std::numeric_limits<qint64>::max() }) {
        Json map = parse(R"({"id":"m","conversation_id":"c","role":"user","content":"","created_at":0,)"
                         R"("device_id":"d","version_vector":"{}"})");
        // The map has no updated_at, so the message takes it from created_at and both columns must
        // return the same number.
        map["created_at"] = ms;
        const ChatMessage m = ChatMessage::fromRow(jsonToSqlRow(map));
        EXPECT_EQ(m.toRow().value("created_at").toLongLong(), ms);
        EXPECT_EQ(m.toRow().value("updated_at").toLongLong(), ms);
    }
}
