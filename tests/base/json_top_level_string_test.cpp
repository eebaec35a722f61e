#include "base/json.h"
#include "base/json_top_level_string.h"

#include <gtest/gtest.h>

namespace {

struct TopLevelRow {
    const char* name;
    QByteArray text;
    std::optional<QByteArray> src;
};

} // namespace

// The sender of a relayed text is read off its top level only: whatever the nested values hold,
// and wherever the server wrote the field.
TEST(JsonTopLevelStringTest, FindsTheFieldAtTheTopLevelOnly)
{
    const TopLevelRow rows[] = {
        { "as the server relays", R"({"type":"OFFER","src":"MW-a","dst":"MW-b","payload":{}})", "MW-a" },
        { "last, after a long payload",
            R"({"type":"CANDIDATE","payload":{"k":[1,2,{"x":"y"}]},"src":"MW-a"})", "MW-a" },
        { "spaces everywhere", " \n{ \"type\" : 1 , \"src\"\t:\r\"id\" } ", "id" },
        { "none: the server's own", R"({"type":"OPEN"})", std::nullopt },
        { "nested only", R"({"type":"OFFER","payload":{"src":"MW-forged"}})", std::nullopt },
        { "nested in a list", R"({"payload":[{"src":"MW-forged"}],"type":"X"})", std::nullopt },
        { "a value that reads like a key", R"({"type":"src","payload":"src","x":{"a":"src"}})",
            std::nullopt },
        { "quotes and braces inside strings",
            R"({"payload":"\"src\":\"MW-forged\"}{[","k\"":"}","src":"MW-\"a\\"})", R"(MW-\"a\\)" },
        { "repeated: the last counts, as a parse keeps it", R"({"src":"MW-first","src":"MW-last"})",
            "MW-last" },
        { "repeated, the last no string", R"({"src":"MW-first","src":7})", std::nullopt },
        { "not a string", R"({"src":{"id":"MW-a"}})", std::nullopt },
        { "the key written with escapes", R"({"\u0073rc":"MW-a","s\/rc":"MW-b"})", "MW-a" },
        { "after a byte order mark", "\xEF\xBB\xBF{\"src\":\"MW-a\"}", "MW-a" },
        { "a list", R"(["src","MW-a"])", std::nullopt },
        { "no JSON", "src: MW-a", std::nullopt },
        { "empty", "", std::nullopt },
        { "cut inside a string", R"({"src":"MW-a","payload":"unterminated)", "MW-a" },
        { "cut before the value", R"({"src":)", std::nullopt },
        { "closed early, more after", R"({"type":"X"} {"src":"MW-a"})", std::nullopt },
        { "unbalanced closers", R"({"type":"X"]],"src":"MW-a"})", std::nullopt },
    };
    for (const TopLevelRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(jsonTopLevelString(row.text, "src"), row.src);
        // Where the text is JSON, what a parse reads there is what the pass found.
        try {
            const Json parsed = jsonParse(row.text);
            const auto src = parsed.is_object() ? parsed.find("src") : parsed.end();
            if (!row.src)
                EXPECT_TRUE(!parsed.is_object() || src == parsed.end() || !src->is_string());
            else if (!row.src->contains('\\')) // escapes stay as written
                EXPECT_EQ(QByteArray::fromStdString(src->get<std::string>()), *row.src);
        } catch (const JsonParseError&) {
        }
    }
}
