/*
 * Checks how a DeepSeek message tree, stored as nodes with parent and children links, is flattened
 * into one ordered list. Each case hands JSON text to the parser, passes the root to
 * linearizeDeepSeekMapping and compares the ids of the resulting messages in order. The ids also
 * show which fallback applied: the message's own id, then the node's id, then the node's key.
 */
#include "import/deepseek_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace {

QStringList idsOf(const QByteArray& mappingJson)
{
    // Both trees stay in named pointers until the ids are copied out, because the values are read
    // from them.
    const std::shared_ptr<const JsonTree> mapping = JsonTree::parse(mappingJson);
    const std::shared_ptr<const JsonTree> list = linearizeDeepSeekMapping(mapping->root());
    QStringList ids;
    for (const JsonTree::Value& message : list->root().elements())
        ids.append(message.get("id").text());
    return ids;
}

} // namespace

TEST(DeepSeekMapping, WalksFromTheRootDepthFirstAndAppendsOrphansByTime)
{
    // root -> a -> (b -> d, c); a node without a message is passed through; e and f are
    // unreachable and come last, oldest first.
    const QByteArray mapping = R"({
        "f": {"id":"f","parent":"gone","children":[],"message":{"id":"mf","inserted_at":"2024-01-02T00:00:00Z"}},
        "root": {"id":"root","parent":null,"children":["a"]},
        "a": {"id":"a","parent":"root","children":["b","c"],"message":{"id":"ma"}},
        "c": {"id":"c","parent":"a","children":[],"message":{"id":"mc"}},
        "b": {"id":"b","parent":"a","children":["d", null],"message":{"id":"mb"}},
        "d": {"parent":"b","children":[],"message":{"content":"no id"}},
        "e": {"id":"node-e","parent":"gone","children":["a"],"message":{"created_at":1704067200}}
    })";
    // "d" has no id in message or node and goes by its key. 1704067200 is 2024-01-01, a day before
    // "mf", and e's child "a" was already listed.
    EXPECT_EQ(idsOf(mapping), (QStringList { "ma", "mb", "d", "mc", "node-e", "mf" }));
}

TEST(DeepSeekMapping, EndsACycleAtTheRepeatedNode)
{
    const QByteArray mapping = R"({
        "root": {"children":["a"]},
        "a": {"parent":"root","children":["b"],"message":{"id":"1"}},
        "b": {"parent":"a","children":["a","c"],"message":{"id":"2"}},
        "c": {"parent":"b","children":["b","root"],"message":{"id":"3"}}
    })";
    // The links back to "a", "b" and "root" add nothing, yet "c" is still reached after the
    // repeated "a".
    EXPECT_EQ(idsOf(mapping), (QStringList { "1", "2", "3" }));
}

TEST(DeepSeekMapping, StartsFromEveryParentlessNodeWithoutARoot)
{
    const QByteArray mapping = R"({
        "x": {"parent":null,"children":[2],"message":{"id":"x"}},
        "2": {"parent":"x","children":[],"message":{"id":"two","id":null}},
        "y": {"children":[],"message":{"id":"y"}}
    })";
    // The node key names a child by number; a null "id" counts as none.
    EXPECT_EQ(idsOf(mapping), (QStringList { "x", "2", "y" }));
}

TEST(DeepSeekMapping, WalksAChainOfAHundredThousandNodesWithoutRecursion)
{
    constexpr int kDepth = 100000;
    std::string json = "{\"root\":{\"children\":[\"n0\"]}";
    for (int i = 0; i < kDepth; ++i) {
        // Node 0 hangs from the root, and node 99999 gets an empty child list.
        json += ",\"n" + std::to_string(i) + "\":{\"parent\":\"" + (i ? "n" + std::to_string(i - 1) : "root")
            + "\",\"children\":[" + (i + 1 < kDepth ? "\"n" + std::to_string(i + 1) + "\"" : "")
            + "],\"message\":{\"role\":\"user\",\"content\":\"m\"}}";
    }
    json += "}";
    const std::shared_ptr<const JsonTree> mapping = JsonTree::parse(QByteArray::fromStdString(json));
    const std::shared_ptr<const JsonTree> list = linearizeDeepSeekMapping(mapping->root());
    const std::vector<JsonTree::Value> messages = list->root().elements();
    // The root has no message, so the count is exactly kDepth.
    ASSERT_EQ(messages.size(), size_t(kDepth));
    EXPECT_EQ(messages.front().get("id").text(), QStringLiteral("n0"));
    EXPECT_EQ(messages.back().get("id").text(), QStringLiteral("n99999"));
}
