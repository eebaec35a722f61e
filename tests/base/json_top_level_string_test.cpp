#include "base/json.h"
#include "base/json_top_level_string.h"

#include <gtest/gtest.h>

namespace {

struct TopLevelRow {
    const char* name;
    QByteArray text;
    std::optional<QByteArray> src;
};

struct KeyRow {
    const char* name;
    QByteArray text;
    std::optional<QByteArray> value;
    QByteArray key = "src";
};

// What a parse of `text` holds under `key` at its top level: a string, none, or no parse at all.
std::optional<std::optional<QByteArray>> parsedString(const QByteArray& text, const QByteArray& key)
{
    try {
        const Json parsed = jsonParse(text);
        const auto found = parsed.is_object() ? parsed.find(key.toStdString()) : parsed.end();
        if (found == parsed.end() || !found->is_string())
            return std::optional<QByteArray>();
        return std::optional<QByteArray>(QByteArray::fromStdString(found->get<std::string>()));
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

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

// A key is read as a parse reads it, escapes decoded in place: every escaped form of the wanted
// key is the key, and a key a parse refuses (a lone surrogate, an unknown or cut escape, a raw
// control character) is no key, whatever follows it.
TEST(JsonTopLevelStringTest, KeysReadAsAParseReadsThem)
{
    const KeyRow rows[] = {
        { "every character escaped", R"({"\u0073\u0072\u0063":"MW-a"})", "MW-a" },
        { "escapes among plain characters", R"({"s\u0072c":"MW-a"})", "MW-a" },
        { "upper- and lower-case hex digits", R"({"\u006F\u006b":"v"})", "v", "ok" },
        { "an escaped solidus", R"({"a\/b":"v"})", "v", "a/b" },
        { "an escaped quote", R"({"k\"":"v"})", "v", "k\"" },
        { "an escaped backslash", R"({"k\\":"v"})", "v", "k\\" },
        { "an escaped control character", R"({"a\tb":"v","a\\tb":"w"})", "v", "a\tb" },
        { "a surrogate pair", R"({"\ud83d\ude00":"v"})", "v", "\xF0\x9F\x98\x80" },
        { "the same character written plainly", "{\"\xF0\x9F\x98\x80\":\"v\"}", "v", "\xF0\x9F\x98\x80" },
        { "a character of two bytes", R"({"\u00e9":"v"})", "v", "\xC3\xA9" },
        { "a character of three bytes", R"({"\u4F60":"v"})", "v", "\xE4\xBD\xA0" },
        { "a different case is another key", R"({"\u0053rc":"MW-a"})", std::nullopt },
        { "longer than the key", R"({"\u0073rcx":"MW-a","src\u0000":"MW-b"})", std::nullopt },
        { "shorter than the key", R"({"\u0073r":"MW-a"})", std::nullopt },
        { "a lone high surrogate, then the sender", R"({"\ud800k":0,"src":"MW-a"})", "MW-a" },
        { "keys of lone surrogates only", R"({"\ud800k":0,"\udc00":1,"\ud800":2})", std::nullopt },
        { "a high surrogate before no low one", R"({"\ud800\u0041":0,"\ud800\ud800":1,"src":"a"})", "a" },
        { "a low surrogate first", R"({"\udc00\ud800":"v"})", std::nullopt, "\xF0\x9F\x98\x80" },
        { "an unknown escape", R"({"\x73rc":"MW-a","\src":"MW-b"})", std::nullopt },
        { "a cut escape", R"({"\u007":"MW-a","\u00g3rc":"MW-b","sr\u63":"MW-c"})", std::nullopt },
        { "a raw control character", "{\"s\trc\":\"MW-a\",\"src\x01\":\"MW-b\"}", std::nullopt },
        { "a raw tab is no escaped one", "{\"a\tb\":\"v\"}", std::nullopt, "a\tb" },
        { "an escaped form, then the plain key", R"({"\u0073rc":"MW-a","src":"MW-b"})", "MW-b" },
        { "the plain key, then an escaped form without a string", R"({"src":"MW-a","\u0073rc":7})",
            std::nullopt },
        { "escaped forms nested", R"({"p":{"\u0073rc":"MW-x"},"q":[{"s\u0072c":"MW-y"}]})", std::nullopt },
        { "deep, the sender after",
            R"({"p":[[[[{"a":[{"src":"MW-x"}]}]]]],"q":{"r":{"s":"]}]}"}},"src":"MW-a"})", "MW-a" },
        { "strings holding quotes and backslashes",
            R"({"p":"\\\"src\\\":\"MW-x\"","\\":"\"","src":"MW-\\\\","k\\\"":"}"})", R"(MW-\\\\)" },
        { "a value of escapes is kept as written", R"({"src":"\u004d\ud800"})", R"(\u004d\ud800)" },
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(jsonTopLevelString(row.text, row.key), row.value);
        // Where a parse reads the text, it reads the same value (escapes decoded).
        const auto parsed = parsedString(row.text, row.key);
        if (parsed && row.value && !row.value->contains('\\')) {
            EXPECT_EQ(*parsed, row.value);
        } else if (parsed) {
            EXPECT_EQ(parsed->has_value(), row.value.has_value());
        }
    }
}

// Every key of up to three pieces (characters, escapes of every kind, valid and not, and parts of
// escapes that join with their neighbours) is the wanted key exactly when a parse says so; a
// key a parse refuses is none.
TEST(JsonTopLevelStringTest, AnyKeyIsTheWantedOneExactlyWhenAParseSaysSo)
{
    const QByteArray pieces[] = { "s", "r", "c", "S", R"(\u0073)", R"(\u0072)", R"(\u0063)", R"(\u0053)",
        R"(\ud800)", R"(\udc00)", R"(\ud83d\ude00)", R"(\n)", R"(\/)", R"(\x)", R"(\)", R"(\u00)", "63", "\"",
        "\t", "\xC3\xA9", "\xED\xA0\x80", "" };
    int keys = 0;
    for (const QByteArray& a : pieces) {
        for (const QByteArray& b : pieces) {
            for (const QByteArray& c : pieces) {
                const QByteArray key = a + b + c;
                for (const QByteArray& text :
                    { "{\"" + key + "\":\"v\"}", "{\"" + key + "\":\"v\",\"z\":1}" }) {
                    SCOPED_TRACE(text.toStdString());
                    const auto parsed = parsedString(text, "src");
                    const std::optional<QByteArray> found = jsonTopLevelString(text, "src");
                    if (parsed) {
                        EXPECT_EQ(found, *parsed);
                    } else {
                        EXPECT_EQ(found, std::nullopt);
                    }
                }
                ++keys;
            }
        }
    }
    EXPECT_EQ(keys, 22 * 22 * 22);
}
