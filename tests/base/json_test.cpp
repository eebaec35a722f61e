#include "base/json.h"

#include <gtest/gtest.h>

TEST(Json, KeepsInsertionOrderAndWritesCompactUnescapedUtf8)
{
    Json map = Json::object();
    map["zeta"] = 1;
    map["alpha"] = QString::fromUtf8("你好，世界");
    map["mid"] = Json::array({ 1.5, nullptr, true });
    EXPECT_EQ(jsonDump(map), QByteArray(R"({"zeta":1,"alpha":"你好，世界","mid":[1.5,null,true]})"));
}

TEST(Json, RoundTripsTextWithoutChangingIt)
{
    const char* texts[] = {
        R"({"b":{"y":[],"x":{}},"a":"\"quoted\"\n","c":-9223372036854775808})",
        R"(["😀","\u0001",0.1,1.0,18446744073709551615])",
        R"({})",
    };
    for (const char* text : texts)
        EXPECT_EQ(jsonDump(jsonParse(QByteArray(text))), QByteArray(text)) << text;
}

TEST(Json, RejectsMalformedText)
{
    // A number beyond the double range parses as text but cannot be held: malformed all the same.
    for (const char* text : { "", "{", "[1,]", "{'a':1}", "nul", "1e999", R"({"n":[-1e400]})" })
        EXPECT_THROW(jsonParse(QByteArray(text)), JsonParseError) << text;
}

// Text from outside may nest far deeper than any stack holds: beyond 64 levels it is refused
// before a value is built. Brackets inside strings do not count.
TEST(Json, RefusesNestingDeeperThan64Levels)
{
    const auto nested = [](int depth, char open, char close, const QByteArray& inner = "1") {
        QByteArray text;
        for (int i = 0; i < depth; ++i)
            text += open == '{' ? QByteArray(R"({"k":)") : QByteArray(1, open);
        return text + inner + QByteArray(depth, close);
    };
    struct Case {
        QByteArray text;
        bool accepted;
    };
    const Case cases[] = {
        { nested(64, '[', ']'), true },
        { nested(64, '{', '}'), true },
        { nested(63, '[', ']', R"({"s":"[[[[{{{{\"[[[["})"), true },
        { nested(65, '[', ']'), false },
        { nested(65, '{', '}'), false },
        { nested(120'000, '[', ']'), false },
        // Never closed: refused all the same, with the same words.
        { QByteArray(120'000, '['), false },
        { R"({"type":"OFFER","payload":)" + nested(200'000, '[', ']') + "}", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        if (c.accepted) {
            EXPECT_NO_THROW(jsonParse(c.text));
            continue;
        }
        try {
            jsonParse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("JSON 嵌套超过 64 层"));
        }
    }
}
