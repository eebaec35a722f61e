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
    if (c.updatedAt) {
        f.updatedAt = *c.updatedAt;
        f.updatedAsWritten.reset();
    }
    if (c.pinned)
        f.pinned = *c.pinned;
    if (c.memberIds)
        f.memberIds = *c.memberIds;
    return Conversation(std::move(f));
}

std::optional<QDateTime> Conversation::editedAt() const
{
    std::optional<QDateTime> latest;
    for (const std::optional<QDateTime>* stamp :
        { &f_.titleEditedAt, &f_.pinnedEditedAt, &f_.membersEditedAt }) {
        if (*stamp && (!latest || **stamp > *latest))
            latest = **stamp;
    }
    return latest;
}

qint64 Conversation::createdAsWrittenMs() const
{
    return f_.createdAsWritten.value_or(f_.createdAt.toMSecsSinceEpoch());
}

qint64 Conversation::updatedAsWrittenMs() const
{
    return f_.updatedAsWritten.value_or(f_.updatedAt.toMSecsSinceEpoch());
}

QDateTime Conversation::createdOrRestoredAt() const
{
    if (f_.restoredAt && *f_.restoredAt > f_.createdAt)
        return *f_.restoredAt;
    return f_.createdAt;
}

Conversation Conversation::edit(Changes changes) const
{
    return edit(std::move(changes), Clock::instance().nowUtc());
}

Conversation Conversation::edit(Changes changes, const QDateTime& now) const
{
    // The edit stamps are the same on every device (no device holds another's to its own clock):
    // one past the latest keeps an edit made here after a stamp from a clock far ahead the later
    // one everywhere. At the last stamp a record may carry the edit takes that stamp, and the
    // value that sorts last stands on both sides.
    constexpr qint64 kLastStampMs = 253402300799999;
    qint64 ms = std::min(now.toMSecsSinceEpoch(), kLastStampMs);
    if (const std::optional<QDateTime> latest = editedAt())
        ms = std::max(ms, std::min(latest->toMSecsSinceEpoch() + 1, kLastStampMs));
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    Conversation edited = copyWith(changes);
    if (changes.title)
        edited.f_.titleEditedAt = stamp;
    if (changes.pinned)
        edited.f_.pinnedEditedAt = stamp;
    if (changes.memberIds)
        edited.f_.membersEditedAt = stamp;
    return edited;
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
    if (const std::optional<QDateTime> latest = editedAt())
        map["edited_at"] = recordTimeMs(*latest);
    if (f_.titleEditedAt)
        map["title_edited_at"] = recordTimeMs(*f_.titleEditedAt);
    if (f_.pinnedEditedAt)
        map["pinned_edited_at"] = recordTimeMs(*f_.pinnedEditedAt);
    if (f_.membersEditedAt)
        map["members_edited_at"] = recordTimeMs(*f_.membersEditedAt);
    if (f_.restoredAt)
        map["restored_at"] = recordTimeMs(*f_.restoredAt);
    if (f_.createdAsWritten)
        map["created_as_written"] = *f_.createdAsWritten;
    if (f_.updatedAsWritten)
        map["updated_as_written"] = *f_.updatedAsWritten;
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
    const auto stampOf = [&r](const char* key) -> std::optional<QDateTime> {
        const Json* stamp = r.find(key);
        return stamp ? editedAtFrom(*stamp) : std::nullopt;
    };
    f.titleEditedAt = stampOf("title_edited_at");
    f.pinnedEditedAt = stampOf("pinned_edited_at");
    f.membersEditedAt = stampOf("members_edited_at");
    f.restoredAt = stampOf("restored_at");
    const auto asWritten = [&stampOf](const char* key) -> std::optional<qint64> {
        const std::optional<QDateTime> stamp = stampOf(key);
        return stamp ? std::optional<qint64>(stamp->toMSecsSinceEpoch()) : std::nullopt;
    };
    f.createdAsWritten = asWritten("created_as_written");
    f.updatedAsWritten = asWritten("updated_as_written");
    Conversation read(std::move(f));
    // This build writes "edited_at" as the latest of the three. A later one comes from a build
    // that kept one stamp for all three (or wrote the row back without the fields' own): its
    // edit may have been of any of them, so each takes it, which is how that build settles.
    const std::optional<QDateTime> shared = stampOf("edited_at");
    const std::optional<QDateTime> latest = read.editedAt();
    if (shared && (!latest || *shared > *latest)) {
        read.f_.titleEditedAt = shared;
        read.f_.pinnedEditedAt = shared;
        read.f_.membersEditedAt = shared;
    }
    return read;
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
