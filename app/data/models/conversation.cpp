#include "data/models/conversation.h"

#include "base/clock.h"
#include "data/models/record_reader.h"

#include <algorithm>

namespace {
QStringList readMemberIds(const RecordReader& r)
{
    const Json* value = r.find("member_ids");
    if (!value)
        return {};
    Json decoded;
    if (value->is_string()) {
        // Older rows may hold anything here; a list that cannot be read is no members, not a
        // conversation that can no longer be opened.
        try {
            decoded = jsonParse(value->get<QString>());
        } catch (const JsonParseError&) {
            return {};
        }
        value = &decoded;
    }
    if (!value->is_array())
        return {};
    QStringList ids;
    for (const Json& element : *value)
        ids.push_back(RecordReader::anyToText(element));
    return ids;
}
} // namespace

Conversation::Conversation(Fields fields)
    : f_(std::move(fields))
{
}

Conversation Conversation::create(
    const QString& id, const QString& title, bool isGroup, const QStringList& memberIds)
{
    const QDateTime now = Clock::instance().nowUtc();
    return Conversation(Fields { id, title, now, now, false, isGroup, memberIds });
}

Conversation Conversation::copyWith(const Changes& c) const
{
    Fields f = f_;
    if (c.title)
        f.title = *c.title;
    if (c.updatedAt)
        f.updatedAt = *c.updatedAt;
    if (c.pinned)
        f.pinned = *c.pinned;
    if (c.memberIds)
        f.memberIds = *c.memberIds;
    if (c.editedAt)
        f.editedAt = *c.editedAt;
    return Conversation(std::move(f));
}

Conversation Conversation::edit(Changes changes) const
{
    qint64 stamp = Clock::instance().nowMs();
    if (f_.editedAt)
        stamp = std::max(stamp, f_.editedAt->toMSecsSinceEpoch() + 1);
    changes.editedAt = QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC);
    return copyWith(changes);
}

Json Conversation::toJson() const
{
    Json map = Json::object();
    map["id"] = f_.id;
    map["title"] = f_.title;
    map["created_at"] = recordTimeMs(f_.createdAt);
    map["updated_at"] = recordTimeMs(f_.updatedAt);
    map["pinned"] = f_.pinned ? 1 : 0;
    map["is_group"] = f_.isGroup ? 1 : 0;
    map["member_ids"] = jsonDumpString(Json(f_.memberIds));
    if (f_.editedAt)
        map["edited_at"] = recordTimeMs(*f_.editedAt);
    return map;
}

Conversation Conversation::fromJson(const Json& map)
{
    const RecordReader r(map, "Conversation");
    Fields f;
    f.memberIds = readMemberIds(r);
    f.id = r.text("id");
    f.title = r.text("title");
    f.createdAt = r.time("created_at");
    f.updatedAt = r.time("updated_at");
    f.pinned = r.flag("pinned");
    f.isGroup = r.flag("is_group");
    if (const Json* stamp = r.find("edited_at"))
        f.editedAt = editedAtFrom(*stamp);
    return Conversation(std::move(f));
}

std::optional<QDateTime> Conversation::editedAtFrom(const Json& value)
{
    // The last instant of the year 9999: a later stamp could never be outdone by a real edit.
    constexpr qint64 latest = 253402300799999;
    if (!value.is_number())
        return std::nullopt;
    try {
        const qint64 ms = RecordReader::toInteger(value, "Conversation", "edited_at");
        if (ms < 0 || ms > latest)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

SqlRow Conversation::toRow() const
{
    return jsonToSqlRow(toJson());
}

Conversation Conversation::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
