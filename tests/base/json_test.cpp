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

// Refusing text that is no JSON needs no exception: the same texts give none, with the same
// description the throwing parse gives, and good text the same value.
TEST(Json, TryParseRefusesWithoutThrowingAndSaysWhy)
{
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        { "", "Malformed JSON at byte 1" },
        { "{", "Malformed JSON at byte 2" },
        { "[1,]", "Malformed JSON at byte 4" },
        { "x", "Malformed JSON at byte 1" },
        { R"({"type":)", "Malformed JSON at byte 9" },
        { "{} x", "Malformed JSON at byte 4" },
        { "1e999", "Malformed JSON: a value is out of range" },
        { R"({"n":[-1e400]})", "Malformed JSON: a value is out of range" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        EXPECT_EQ(jsonTryParse(QByteArray(row.text), &error), std::nullopt);
        EXPECT_EQ(error, row.error);
        try {
            jsonParse(QByteArray(row.text));
            ADD_FAILURE() << "parsed";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
        EXPECT_EQ(jsonTryParse(QByteArray(row.text)), std::nullopt);
    }
    const QByteArray deep = QByteArray(65, '[') + QByteArray(65, ']');
    std::string error;
    EXPECT_EQ(jsonTryParse(deep, &error), std::nullopt);
    EXPECT_EQ(error, "JSON 嵌套超过 64 层");
    EXPECT_EQ(jsonTryParse(R"({"b":[1,{"c":null}],"a":"x"})"),
        jsonParse(QByteArray(R"({"b":[1,{"c":null}],"a":"x"})")));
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

namespace {

QByteArray wideObject(int keys, int firstKey = 0)
{
    QByteArray text = "{";
    for (int i = firstKey; i < firstKey + keys; ++i) {
        if (i > firstKey)
            text += ',';
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return text + "}";
}

QByteArray nestedObjects(int depth)
{
    return QByteArray(R"({"k":)").repeated(depth) + "1" + QByteArray(depth, '}');
}

} // namespace

// Every shape of text reads to the value it reads to today, and writes back to the same text:
// keys in the order they came, a repeated key with its later value at its first place, escapes
// decoded and the text written as UTF-8. Text that is not JSON, or not UTF-8, is refused.
TEST(Json, ReadsEveryShapeAsBefore)
{
    struct Case {
        const char* name;
        QByteArray text;
        // Empty: the text itself. "refused": parsing throws.
        QByteArray written;
    };
    QByteArray wideWithRepeats = wideObject(20);
    wideWithRepeats.chop(1);
    wideWithRepeats += R"(,"k0":"first again","k19":[19],"k7":{"seven":7}})";
    QByteArray wideRepeatsWritten = wideObject(20);
    wideRepeatsWritten.replace(R"("k0":0)", R"("k0":"first again")")
        .replace(R"("k19":19)", R"("k19":[19])")
        .replace(R"("k7":7)", R"("k7":{"seven":7})");
    QByteArray smallObjects = "[";
    for (int i = 0; i < 20'000; ++i)
        smallObjects += QByteArray(i ? "," : "") + R"({"id":)" + QByteArray::number(i)
            + R"(,"role":"user","t":"你好"})";
    smallObjects += "]";
    const QByteArray longText = QByteArray("ab\\\"c\\\\d\\n 你好，世界 😀 ").repeated(40'000);

    const Case cases[] = {
        { "wide object of 130k short keys", wideObject(130'000), {} },
        { "repeated key: the later value at the first place", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})" },
        { "repeated key of another kind", R"({"a":{"x":1},"b":2,"a":[3]})", R"({"a":[3],"b":2})" },
        { "repeated keys in a wide object", wideWithRepeats, wideRepeatsWritten },
        { "keys in their own order, nested too", R"({"z":1,"a":2,"m":{"y":[],"b":{}},"":0})", {} },
        { "nesting at the cap", nestedObjects(64), {} },
        { "nesting past the cap", nestedObjects(65), "refused" },
        { "long array of small objects", smallObjects, {} },
        { "one long string", "[\"" + longText + "\"]", {} },
        { "unicode escapes are written as UTF-8", R"(["\u00e9\ud83d\ude00\u4F60","\u0041"])",
            "[\"\xC3\xA9\xF0\x9F\x98\x80\xE4\xBD\xA0\",\"A\"]" },
        { "control characters stay escaped", R"(["\u0001\u001f\t\b\f\r\/"])",
            R"(["\u0001\u001f\t\b\f\r/"])" },
        { "a lone surrogate escape", R"(["\ud800"])", "refused" },
        { "a low surrogate first", R"(["\udc00\ud800"])", "refused" },
        { "invalid UTF-8 in a string",
            "[\"a\xFF"
            "b\"]",
            "refused" },
        { "an overlong UTF-8 sequence", "[\"\xC0\xAF\"]", "refused" },
        { "an encoded surrogate", "[\"\xED\xA0\x80\"]", "refused" },
        { "a raw control character in a string", "[\"a\x01\"]", "refused" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written == "refused") {
            EXPECT_THROW(jsonParse(c.text), JsonParseError);
            continue;
        }
        const Json value = jsonParse(c.text);
        EXPECT_EQ(jsonDump(value), c.written.isEmpty() ? c.text : c.written);
    }
}

// What a wide object read from outside answers afterwards: every key where it was, each lookup
// by each way of asking, and changes that keep both the order and the lookups right.
TEST(Json, WideObjectAnswersEveryLookup)
{
    constexpr int kKeys = 130'000;
    Json object = jsonParse(wideObject(kKeys));
    ASSERT_EQ(object.size(), size_t(kKeys));
    int i = 0;
    for (const auto& [key, value] : object.items()) {
        ASSERT_EQ(key, "k" + std::to_string(i));
        ASSERT_EQ(value.get<int>(), i);
        ++i;
    }
    for (int k = 0; k < kKeys; k += 997) {
        const std::string key = "k" + std::to_string(k);
        EXPECT_TRUE(object.contains(key));
        EXPECT_EQ(object.count(key), 1u);
        EXPECT_EQ(object.at(key).get<int>(), k);
        EXPECT_EQ(object.find(key).key(), key);
        EXPECT_EQ(std::as_const(object)[key].get<int>(), k);
        EXPECT_EQ(object.value(key, -1), k);
    }
    EXPECT_FALSE(object.contains("k130000"));
    EXPECT_EQ(object.find("k-1"), object.end());
    EXPECT_THROW((void)object.at("nope"), Json::out_of_range);

    object.erase("k0");
    object.erase(object.find("k64999"));
    object["k0"] = "back, last";
    object["k5"] = "changed in place";
    object.emplace("k6", "emplace keeps what is there");
    EXPECT_EQ(object.size(), size_t(kKeys - 1));
    EXPECT_EQ(object.begin().key(), "k1");
    EXPECT_EQ((--object.end()).key(), "k0");
    EXPECT_FALSE(object.contains("k64999"));
    EXPECT_EQ(object["k65000"].get<int>(), 65000);
    EXPECT_EQ(object["k5"], "changed in place");
    EXPECT_EQ(object["k6"].get<int>(), 6);
    EXPECT_EQ(object["k129999"].get<int>(), 129999);

    // Copies and moves carry their lookups along.
    Json copy = object;
    Json moved = std::move(copy);
    EXPECT_EQ(moved, object);
    EXPECT_EQ(moved["k129998"].get<int>(), 129998);
}

// Equality of objects looks at the order of their keys, as it always has.
TEST(Json, ObjectsWithTheSameKeysInAnotherOrderDiffer)
{
    EXPECT_NE(jsonParse(QByteArray(R"({"a":1,"b":2})")), jsonParse(QByteArray(R"({"b":2,"a":1})")));
    EXPECT_EQ(jsonParse(wideObject(40)), jsonParse(wideObject(40)));
    EXPECT_NE(jsonParse(wideObject(40)), jsonParse(wideObject(40, 1)));
}

// A value built in code may hold bytes that are not UTF-8: writing it replaces them rather than
// failing, so a damaged value never blocks a save.
TEST(Json, WritesInvalidUtf8AsReplacementCharacters)
{
    Json object = Json::object();
    object[std::string("k\xFF")] = std::string("a\xC0\xAF"
                                               "b");
    EXPECT_EQ(jsonDump(object),
        QByteArray("{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
                   "b\"}"));
}

// The indented text of an object (the preferences file) is written member by member with its
// strings escaped directly; it must be the document's own text, byte for byte, whatever the
// members hold: long and awkward strings, broken UTF-8 in values and keys, nested values.
TEST(Json, IndentedObjectsAreWrittenAsTheDocumentWritesThem)
{
    const std::string strings[] = {
        "",
        "plain",
        "引号\"反斜杠\\斜杠/ 😀",
        std::string("\x00\x01\x08\x09\x0a\x0c\x0d\x1f\x20\x7f", 10),
        "\xff",
        "\xc0\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe4\xb8",
        "ok \xe4\xb8\xad then \xf0\x9f\x98",
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf\xc2\x80",
        std::string(200000, '"'),
    };
    Json nested = Json::object();
    nested["list"] = Json::array({ 1, -2.5, nullptr, true, Json::array(), Json::object(), "a\nb" });
    nested["deeper"] = Json::object({ { "x", Json::array({ Json::object({ { "y", 1 } }) }) } });
    std::vector<Json> documents = { Json::object(), Json::array({ 1, 2 }), Json("alone") };
    Json all = Json::object();
    for (size_t i = 0; i < std::size(strings); ++i) {
        all["s" + std::to_string(i)] = strings[i];
        all[strings[i] + "#key"] = Json(int(i));
        documents.push_back(Json::object({ { "only", strings[i] } }));
    }
    all["nested"] = nested;
    all["number"] = 0.1;
    all["empty"] = Json::object();
    all["none"] = nullptr;
    documents.push_back(all);
    documents.push_back(Json::object({ { "nested", nested } }));
    for (const int indent : { 1, 2, 4 }) {
        for (const Json& document : documents)
            EXPECT_EQ(jsonDumpPretty(document, indent),
                QByteArray::fromStdString(document.dump(indent, ' ', false, Json::error_handler_t::replace)))
                << indent << " "
                << document.dump(-1, ' ', true, Json::error_handler_t::replace).substr(0, 200);
    }
}
