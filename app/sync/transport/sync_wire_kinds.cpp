/*
 * Writes each sync message as the JSON object that SyncWireMessage::parse reads back. Every toJson
 * takes an object that already holds its type, then adds its own fields under the keys the parser
 * asks for; lists of records go through one shared helper. Texts are written in full, since their
 * lengths are held only on the reading side.
 */
#include "sync/transport/sync_wire_kinds.h"

namespace {

// Called before a message sets its fields, so that the type is the first key inserted.
Json typed(const char* type)
{
    Json json = Json::object();
    json["type"] = type;
    return json;
}

template <class Record> Json recordList(const QList<Record>& records)
{
    // Starts as an array and not as null, so that no records give []: the parser refuses a null or
    // missing list.
    Json list = Json::array();
    for (const Record& record : records)
        list.push_back(record.toJson());
    return list;
}

} // namespace

Json PolicyOfferMessage::toJson() const
{
    Json json = typed(kType);
    json["policy"] = policy.toStdString();
    json["fromDevice"] = fromDevice.toStdString();
    // Left out when empty: the offer is then the one earlier builds send.
    if (!knows.isEmpty()) {
        Json known = Json::array();
        for (const QString& kind : knows)
            known.push_back(kind.toStdString());
        json["knows"] = std::move(known);
    }
    return json;
}

Json PolicyMessage::toJson() const
{
    Json json = typed(kType);
    json["policy"] = policy.toStdString();
    json["fromDevice"] = fromDevice.toStdString();
    return json;
}

Json KillerFileMessage::toJson() const
{
    Json json = typed(kType);
    json["data"] = data.toStdString();
    return json;
}

Json SnapshotExchangeMessage::toJson() const
{
    Json json = typed(kType);
    json["fromDevice"] = fromDevice.toStdString();
    json["data"] = data.toStdString();
    // Written even when true. A chunk that is not the final one must carry false, because the
    // reader takes a missing key for true and would close the run early.
    json["last"] = last;
    return json;
}

Json OverwriteSnapshotMessage::toJson() const
{
    Json json = typed(kType);
    json["fromDevice"] = fromDevice.toStdString();
    json["data"] = data.toStdString();
    json["last"] = last;
    return json;
}

Json SettingsMessage::toJson() const
{
    Json json = typed(kType);
    json["settings"] = recordList(settings);
    return json;
}

Json ConversationsMessage::toJson() const
{
    Json json = typed(kType);
    json["conversations"] = recordList(conversations);
    return json;
}

Json BackupsMessage::toJson() const
{
    Json json = typed(kType);
    json["fromDevice"] = fromDevice.toStdString();
    json["fileName"] = fileName.toStdString();
    json["data"] = data.toStdString();
    json["last"] = last;
    return json;
}

Json SummariesMessage::toJson() const
{
    Json json = typed(kType);
    json["summaries"] = recordList(summaries);
    json["last"] = last;
    return json;
}

Json MemoriesMessage::toJson() const
{
    Json json = typed(kType);
    json["memories"] = recordList(memories);
    json["last"] = last;
    return json;
}

Json ViewsMessage::toJson() const
{
    Json json = typed(kType);
    json["views"] = recordList(views);
    json["last"] = last;
    return json;
}

Json DeltaMessage::toJson() const
{
    Json json = typed(kType);
    json["messages"] = recordList(messages);
    json["last"] = last;
    return json;
}

Json VectorSummaryMessage::toJson() const
{
    Json json = typed(kType);
    json["entries"] = recordList(entries);
    json["last"] = last;
    return json;
}

Json ByeMessage::toJson() const
{
    Json json = typed(kType);
    // Asks whether an error is present, not whether it has text: an empty one is still sent and
    // still counts as an error when read.
    if (error)
        json["error"] = error->toStdString();
    return json;
}

Json MergedMessage::toJson() const
{
    Json json = typed(kType);
    if (error)
        json["error"] = error->toStdString();
    return json;
}

Json AskingMessage::toJson() const
{
    Json json = typed(kType);
    json["question"] = question.toStdString();
    json["fromDevice"] = fromDevice.toStdString();
    // Sent as it stands; the reader holds it to 0 to 3600, so 7200 here arrives as 3600.
    json["seconds"] = seconds;
    json["fallback"] = fallback.toStdString();
    return json;
}
