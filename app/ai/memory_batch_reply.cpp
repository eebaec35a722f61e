/*
 * Reads two kinds of model answer into plain structs. Both readers take the JSON part out of the
 * reply, parse it and walk one array in order, without keeping state. An element that is not an
 * object is skipped, while a wrongly typed field throws, which discards the entries already read
 * from that answer.
 */
#include "ai/memory_batch_reply.h"

#include "ai/ai_json_reading.h"
#include "ai/memory_reply_text.h"
#include "base/json.h"

#include <cmath>
#include <stdexcept>

QList<MemoryBatchReply::Item> MemoryBatchReply::readItems(const QString& reply)
{
    const Json decoded = aijson::parseAnswer(memorytext::jsonPart(reply));
    const Json* list = aijson::member(decoded, "memories");
    if (!decoded.is_object() || !list || !list->is_array())
        return {};
    QList<Item> items;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        Item item;
        if (const Json* summary = aijson::member(element, "summary"))
            item.summary = aijson::toText(*summary).trimmed();
        if (const Json* importance = aijson::member(element, "importance")) {
            if (!importance->is_number())
                throw std::runtime_error("importance is not a number");
            item.importance = importance->get<double>();
        }
        if (const Json* tags = aijson::member(element, "tags")) {
            if (!tags->is_array())
                throw std::runtime_error("tags is not a list");
            for (const Json& tag : *tags) {
                const QString text = aijson::toText(tag).trimmed().toLower();
                if (!text.isEmpty())
                    item.tags.append(text);
            }
        }
        // The summary is tested only after the other fields are read, so an element without one
        // still throws when its importance or tags have the wrong type.
        if (item.summary.isEmpty())
            continue;
        items.append(item);
    }
    return items;
}

QList<MemoryBatchReply::Group> MemoryBatchReply::readGroups(const QString& reply, int count)
{
    const Json decoded = aijson::parseAnswer(memorytext::jsonPart(reply));
    if (!decoded.is_object())
        return {};
    const Json* groups = aijson::member(decoded, "groups");
    if (!groups)
        return {};
    if (!groups->is_array())
        throw std::runtime_error("groups is not a list");
    QList<Group> out;
    for (const Json& group : *groups) {
        if (!group.is_object())
            continue;
        const Json* keepValue = aijson::member(group, "keep");
        if (!keepValue)
            continue;
        if (!keepValue->is_number())
            throw std::runtime_error("keep is not a number");
        // NaN fails both comparisons, so it is dropped like any number out of range.
        const double keepNumber = std::trunc(keepValue->get<double>());
        // The range test comes before the cast, so the index fits both an int and the caller's
        // list. With a count of 3, 2.9 was cut to 2 and passes, while 3 is dropped. With a count
        // of 0 the upper bound is -1 and nothing passes.
        if (!(keepNumber >= 0 && keepNumber <= double(count - 1)))
            continue;
        const Json* refinedValue = aijson::member(group, "refined");
        // Groups are not compared with each other, so two of them may name the same index.
        out.append(
            Group { int(keepNumber), refinedValue ? aijson::toText(*refinedValue).trimmed() : QString() });
    }
    return out;
}
