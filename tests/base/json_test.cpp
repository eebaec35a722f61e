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
