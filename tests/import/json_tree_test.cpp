/*
 * Parses JSON texts with JsonTree and checks the tree, the text made from it and the errors.
 * tree() is used for input that must parse, and syntaxError() for input whose error message
 * matters. Values are read through root(), by key or as lists of members and elements. The last
 * tests use large documents, to reach the growth of the node storage and the handling of many
 * repeated keys.
 */
#include "import/json_tree.h"

#include <gtest/gtest.h>

namespace {

// Hands out a shared pointer that keeps the tree alive. Calls such as tree(x)->root().text() work
// because the temporary pointer lasts until the end of the full expression. A syntax error is not
// caught here and fails the test.
std::shared_ptr<const JsonTree> tree(const char* text)
{
    return JsonTree::parse(QByteArray(text));
}

// Empty when the text parses, so a missing error does not match any expected message.
QString syntaxError(const QByteArray& text)
{
    try {
        JsonTree::parse(text);
    } catch (const JsonTree::SyntaxError& e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(JsonTree, KeepsMembersInFileOrderAndReadsEveryKind)
{
    const auto t = tree(R"({"z":1,"a":-2.5,"m":"x\ny\u4e2d\ud83d\ude00","b":[true,false,null],"o":{}})");
    const JsonTree::Value root = t->root();
    ASSERT_TRUE(root.isObject());
    // A string_view owns no characters; t stays in scope until the keys have been compared.
    std::vector<std::string_view> keys;
    for (const JsonTree::Member& m : root.members())
        keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string_view> { "z", "a", "m", "b", "o" }));
    EXPECT_EQ(root.get("z").kind(), JsonTree::Kind::integer);
    EXPECT_EQ(root.get("z").integer(), 1);
    EXPECT_EQ(root.get("a").kind(), JsonTree::Kind::real);
    EXPECT_DOUBLE_EQ(root.get("a").number(), -2.5);
    EXPECT_EQ(root.get("m").toQString(), QString::fromUtf8("x\ny中😀"));
    const auto flags = root.get("b").elements();
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_TRUE(flags[0].boolean());
    EXPECT_TRUE(flags[1].isBool());
    // A null element exists but is not present, while a missing key does not even exist. Looking a
    // missing key up gives such a value instead of throwing.
    EXPECT_FALSE(flags[2].present());
    EXPECT_TRUE(flags[2].exists());
    EXPECT_FALSE(root.get("missing").exists());
    EXPECT_EQ(root.get("o").size(), 0);
    EXPECT_EQ(root.toJson(), QByteArray(R"({"z":1,"a":-2.5,"m":"x\ny中😀","b":[true,false,null],"o":{}})"));
}

TEST(JsonTree, ADuplicateKeyKeepsItsFirstPlaceAndItsLastValue)
{
    // The second "k" replaces the value 1 by 3 without adding a member, so the list reads k=3,
    // j=2. Lookup by key has to agree with that list.
    const auto t = tree(R"({"k":1,"j":2,"k":3})");
    const auto members = t->root().members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].key, "k");
    EXPECT_EQ(members[0].value.integer(), 3);
    EXPECT_EQ(t->root().get("k").integer(), 3);
}

TEST(JsonTree, TurnsValuesIntoText)
{
    struct Case {
        const char* json;
        QString text;
    };
    // Strings lose their quotes, while arrays and objects become compact JSON. A real keeps its
    // fraction, so 1.0 does not turn into 1. The 24-digit number does not fit 64 bits and comes
    // out as a double with 17 significant digits.
    const Case cases[] = {
        { "\"abc\"", "abc" },
        { "42", "42" },
        { "-7", "-7" },
        { "1.0", "1.0" },
        { "2.5", "2.5" },
        { "1e21", "1e+21" },
        { "1.5e-7", "1.5e-7" },
        { "0.000001", "0.000001" },
        { "123456789012345678901234", "1.2345678901234569e+23" },
        { "true", "true" },
        { "null", "null" },
        { "[1,\"a\"]", "[1,\"a\"]" },
        { "{\"b\":{\"c\":[]}}", "{\"b\":{\"c\":[]}}" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(tree(c.json)->root().text(), c.text);
    }
}

TEST(JsonTree, NamesWhereAndWhatIsWrong)
{
    struct Case {
        QByteArray json;
        QString message;
    };
    // Lines and columns start at 1, and columns count characters, not bytes: the x after the key
    // 中文 is in column 7, though it is the 11th byte. An early end is reported one past the last
    // character, so six characters give column 7. A bad escape is reported at its backslash. In
    // "01" the 0 is already a complete document, which makes the 1 trailing content.
    const Case cases[] = {
        { "", "第 1 行第 1 列：内容意外结束" },
        { "{\"a\":1", "第 1 行第 7 列：内容意外结束" },
        { "{\n  \"a\": tru", "第 2 行第 11 列：内容意外结束" },
        { "{\"a\" 1}", "第 1 行第 6 列：意外的字符「1」" },
        { "[1,]", "第 1 行第 4 列：意外的字符「]」" },
        { "{\"中文\":x}", "第 1 行第 7 列：意外的字符「x」" },
        { "[1] [2]", "第 1 行第 5 列：JSON 已经结束，后面却还有内容" },
        { "\"a\tb\"", "第 1 行第 3 列：字符串里有未转义的控制字符" },
        { "\"\\x\"", "第 1 行第 2 列：无效的转义序列" },
        { "\"\\u12g4\"", "第 1 行第 2 列：无效的转义序列" },
        { "01", "第 1 行第 2 列：JSON 已经结束，后面却还有内容" },
        { "-", "第 1 行第 2 列：内容意外结束" },
        { "1.e5", "第 1 行第 3 列：意外的字符「e」" },
        { "NaN", "第 1 行第 1 列：意外的字符「N」" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(syntaxError(c.json), c.message);
    }
}

TEST(JsonTree, RefusesNestingDeeperThanTheLimit)
{
    // Exactly kMaxDepth open brackets are still allowed, each one closed again.
    const QByteArray ok = QByteArray(JsonTree::kMaxDepth, '[') + QByteArray(JsonTree::kMaxDepth, ']');
    EXPECT_NO_THROW(JsonTree::parse(ok));
    // These brackets are not closed either, so the message also shows that the depth is noticed
    // before the end of the input. The position in front of it is left unchecked.
    const QByteArray deep = QByteArray(100000, '[');
    EXPECT_TRUE(syntaxError(deep).endsWith(QStringLiteral("嵌套超过 64 层")));
}

TEST(JsonTree, ALoneSurrogateEscapeBecomesTheReplacementCharacter)
{
    // EF BF BD is U+FFFD in UTF-8. The literal is split before the b because a hex escape would
    // take it in as another digit.
    EXPECT_EQ(tree(R"("a\ud800b")")->root().toQString(),
        QString::fromUtf8("a\xEF\xBF\xBD"
                          "b"));
    // Here the low half comes first and stands alone. The valid pair behind it must still be
    // joined into one character.
    EXPECT_EQ(tree(R"("\udc00\ud83d\ude00")")->root().toQString(), QString::fromUtf8("\xEF\xBF\xBD😀"));
}

TEST(JsonTree, ReadsEveryNodeOfADocumentThatOutgrowsItsFirstStorage)
{
    // Object members and array elements at sizes around each step of the node storage's
    // growth, and well past one full block of nodes.
    for (const int count : { 0, 1, 31, 32, 33, 63, 64, 65, 1000, 32767, 32768, 70000, 140000 }) {
        // Element i holds the number i, so a node that is lost or swapped shows up by its value.
        // The member "after" follows the list to show that nodes added behind it are still
        // reached. A count of 0 gives an empty list.
        QByteArray text = "{\"list\":[";
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ',';
            text += QByteArray::number(i);
        }
        text += "],\"after\":{\"s\":\"end\"}}";
        const auto t = JsonTree::parse(text);
        const JsonTree::Value list = t->root().get("list");
        // Stops here on a wrong size, since the loop below indexes the elements up to count.
        ASSERT_EQ(list.size(), count);
        const std::vector<JsonTree::Value> elements = list.elements();
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(elements[size_t(i)].integer(), i) << count;
        EXPECT_EQ(t->root().get("after").get("s").toQString(), QStringLiteral("end")) << count;
        EXPECT_EQ(t->root().members().size(), 2u);
    }
}

// A hostile file that repeats every key of a large object is read in one pass over it, not one
// pass per key: with as many keys as here the latter would not end within the suite's time.
TEST(JsonTree, AnObjectThatRepeatsEveryKeyIsWalkedOnce)
{
    constexpr int kKeys = 500000;
    QByteArray text("{");
    // Round 0 writes the values 0 to 499999 and round 1 writes 500000 to 999999 under the same
    // keys. With the last value kept, k0 ends as 500000 and k499999 as 999999.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kKeys; ++i) {
            // Anything beyond the opening brace means that a member is already there. This also
            // puts the comma between the two rounds.
            if (text.size() > 1)
                text.append(',');
            text.append("\"k")
                .append(QByteArray::number(i))
                .append("\":")
                .append(QByteArray::number(round * kKeys + i));
        }
    }
    text.append('}');
    const auto t = JsonTree::parse(text);
    const auto members = t->root().members();
    ASSERT_EQ(members.size(), size_t(kKeys));
    EXPECT_EQ(members.front().key, "k0");
    EXPECT_EQ(members.front().value.integer(), kKeys);
    EXPECT_EQ(members.back().key, "k499999");
    EXPECT_EQ(members.back().value.integer(), 2 * kKeys - 1);
}
