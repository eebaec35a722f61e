/*
 * Flattens a tree of nodes, held as an object keyed by node id and linked through "children", into
 * one JSON array of message objects. A depth-first walk from the start nodes writes each parent's
 * message before those of its descendants, and messages the walk did not reach follow in order of
 * time. The work is done on JSON text, which the last function parses into a new tree. The walk's
 * keys are views borrowed from the member keys, so `members` has to stay alive and unchanged until
 * the end.
 */
#include "import/deepseek_mapping.h"

#include "import/zip_json.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A node's key as it names a child: text stays as it is, anything else in its text form.
std::string keyOf(const JsonTree::Value& value)
{
    if (value.isString())
        return std::string(value.string());
    return value.text().toStdString();
}

// The message of a node, with the node's id or key in "id" when the message has none.
QByteArray messageWithId(const JsonTree::Value& message, const JsonTree::Value& node, std::string_view key)
{
    QByteArray json = message.toJson();
    if (message.get("id").present())
        return json;
    const JsonTree::Value nodeId = node.get("id");
    const QString id
        = nodeId.present() ? nodeId.text() : QString::fromUtf8(key.data(), qsizetype(key.size()));
    // Appended last: a lookup finds the last of duplicate keys, so this also wins over an "id"
    // that is null.
    json.chop(1);
    // An empty object takes no comma: `{}` under key n1 becomes `{"id":"n1"}`, while `{"a":1}`
    // becomes `{"a":1,"id":"n1"}`.
    if (message.size() > 0)
        json.append(',');
    json.append("\"id\":").append(ZipJson::quote(id)).append('}');
    return json;
}

} // namespace

QByteArray linearizeDeepSeekMappingJson(const JsonTree::Value& mapping, int* count)
{
    const std::vector<JsonTree::Member> members = mapping.members();
    std::unordered_map<std::string_view, JsonTree::Value> nodes;
    nodes.reserve(members.size());
    for (const JsonTree::Member& member : members)
        nodes.emplace(member.key, member.value);

    std::vector<std::string_view> starts;
    // With a "root" node the walk starts there alone; other parentless nodes it does not reach are
    // left to the orphan pass.
    if (nodes.count("root")) {
        starts.push_back(nodes.find("root")->first);
    } else {
        for (const JsonTree::Member& member : members) {
            if (member.value.isObject() && !member.value.get("parent").present())
                starts.push_back(member.key);
        }
    }

    QByteArray out("[");
    int appended = 0;
    const auto append = [&](const QByteArray& message) {
        if (appended++ > 0)
            out.append(',');
        out.append(message);
    };

    std::unordered_set<std::string_view> visited;
    visited.reserve(members.size());
    std::vector<std::string_view> stack;
    for (const std::string_view start : starts) {
        stack.push_back(start);
        while (!stack.empty()) {
            const std::string_view key = stack.back();
            stack.pop_back();
            const auto found = nodes.find(key);
            // Checked again on popping, because two parents can push the same child before it is
            // visited; this also ends cycles.
            if (found == nodes.end() || !found->second.isObject() || visited.count(found->first))
                continue;
            visited.insert(found->first);
            const JsonTree::Value node = found->second;
            const JsonTree::Value message = node.get("message");
            if (message.isObject())
                append(messageWithId(message, node, found->first));
            // Pushed in reverse, so the first child is visited next and its whole subtree
            // before its next sibling, as a recursive walk would.
            const std::vector<JsonTree::Value> children = node.get("children").elements();
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (!child->present())
                    continue;
                const std::string childKey = keyOf(*child);
                const auto target = nodes.find(childKey);
                // Pushes the map's own key, since `childKey` is destroyed at the end of this
                // iteration and a view of it would dangle.
                if (target != nodes.end() && !visited.count(target->first))
                    stack.push_back(target->first);
            }
        }
    }

    struct Orphan {
        qint64 ms;
        QByteArray json;
    };
    // Collects messages no "children" list led to, such as a node that names a parent which does
    // not list it.
    std::vector<Orphan> orphans;
    for (const JsonTree::Member& member : members) {
        if (visited.count(member.key) || !member.value.isObject())
            continue;
        const JsonTree::Value message = member.value.get("message");
        if (!message.isObject())
            continue;
        std::optional<qint64> ms = ZipJson::timeMs(message.get("inserted_at"));
        if (!ms)
            ms = ZipJson::timeMs(message.get("created_at"));
        // Without a readable time the key is 0, which sorts ahead of all positive times.
        orphans.push_back({ ms.value_or(0), messageWithId(message, member.value, member.key) });
    }
    // Stability keeps file order among equal times: a=5, b=none, c=5 comes out as b, a, c.
    std::stable_sort(
        orphans.begin(), orphans.end(), [](const Orphan& a, const Orphan& b) { return a.ms < b.ms; });
    for (const Orphan& orphan : orphans)
        append(orphan.json);
    out.append(']');
    // Includes the orphans; a null `count` is allowed.
    if (count)
        *count = appended;
    return out;
}

std::shared_ptr<const JsonTree> linearizeDeepSeekMapping(const JsonTree::Value& mapping)
{
    return JsonTree::parse(linearizeDeepSeekMappingJson(mapping));
}
