/*
 * Builds, changes and converts chat messages between their in-memory fields, the JSON map and the
 * SQL row. Every path ends in the constructor taking Fields: create() fills them afresh,
 * copyWith() and touch() alter a copy, and fromJson() reads them through a RecordReader. Rows have
 * no mapping of their own; toRow() and fromRow() go through the JSON form, so a new field has to
 * be added to both toJson() and fromJson() to survive storage.
 */
#include "data/models/chat_message.h"

#include "base/clock.h"
#include "data/models/new_ids.h"
#include "data/models/record_reader.h"

namespace {
constexpr const char* kChatMessageName = "ChatMessage";

// Accepts the list either as JSON text, the form toJson() writes, or as an array already decoded.
// A missing key gives an empty list, while a value of another kind fails the whole read.
QList<MessageAttachment> readAttachments(const RecordReader& r)
{
    const char* key = "attachments";
    const Json* value = r.find(key);
    if (!value)
        return {};
    Json decoded;
    // Points at the map's own value or at `decoded`, which is declared outside the branch so that
    // it lives as long as this pointer is used.
    const Json* list = value;
    if (value->is_string()) {
        decoded = r.decodeText(key, value->get<QString>());
        list = &decoded;
    }
    if (!list->is_array())
        r.fail(key, QStringLiteral("must be a list of attachments, got ") + RecordReader::kindName(*list));
    QList<MessageAttachment> attachments;
    attachments.reserve(static_cast<qsizetype>(list->size()));
    for (const Json& element : *list) {
        // Checked before MessageAttachment::fromJson() so that the error names this record's field
        // and the kind found. One bad element fails the list; none is skipped.
        if (!element.is_object())
            r.fail(key,
                QStringLiteral("holds %1 where an attachment map belongs")
                    .arg(RecordReader::kindName(element)));
        attachments.push_back(MessageAttachment::fromJson(element));
    }
    return attachments;
}
} // namespace

ChatMessage::ChatMessage(Fields fields)
    : f_(std::move(fields))
{
}

ChatMessage ChatMessage::create(
    const QString& content, const QString& conversationId, const QString& deviceId, MessageRole role)
{
    return create(content, conversationId, deviceId, role, CreateOptions {});
}

ChatMessage ChatMessage::create(const QString& content, const QString& conversationId,
    const QString& deviceId, MessageRole role, const CreateOptions& options)
{
    // Taken once and used for both times, so a new message has createdAt equal to updatedAt.
    const QDateTime at = options.createdAt ? options.createdAt->toUTC() : Clock::instance().nowUtc();
    Fields f;
    f.id = options.id ? *options.id : newUuid();
    f.conversationId = conversationId;
    f.role = role;
    f.content = content;
    f.attachments = options.attachments;
    f.createdAt = at;
    f.updatedAt = at;
    f.deviceId = deviceId;
    f.versionVector = VectorClock().tick(deviceId);
    f.speakerName = options.speakerName;
    f.speakerId = options.speakerId;
    return ChatMessage(std::move(f));
}

ChatMessage ChatMessage::copyWith(const Changes& c) const
{
    // Starts from a full copy, so fields that Changes lacks carry over. Each test asks whether a
    // value was given, not what it is: `deleted` given as false still overwrites true.
    Fields f = f_;
    if (c.id)
        f.id = *c.id;
    if (c.conversationId)
        f.conversationId = *c.conversationId;
    if (c.role)
        f.role = *c.role;
    if (c.content)
        f.content = *c.content;
    if (c.attachments)
        f.attachments = *c.attachments;
    if (c.updatedAt)
        f.updatedAt = *c.updatedAt;
    if (c.deviceId)
        f.deviceId = *c.deviceId;
    if (c.deleted)
        f.deleted = *c.deleted;
    if (c.pinned)
        f.pinned = *c.pinned;
    if (c.versionVector)
        f.versionVector = *c.versionVector;
    return ChatMessage(std::move(f));
}

// Moves the time, the device and the version vector together, unlike copyWith(), which leaves all
// three alone unless told otherwise. A flag left as nullopt keeps its present value.
ChatMessage ChatMessage::touch(
    const QString& deviceId, std::optional<bool> newDeleted, std::optional<bool> newPinned) const
{
    Fields f = f_;
    f.updatedAt = Clock::instance().nowUtc();
    f.deviceId = deviceId;
    // Ticks the existing vector rather than a new one, so the entries of other devices stay in it.
    f.versionVector = f_.versionVector.tick(deviceId);
    if (newDeleted)
        f.deleted = *newDeleted;
    if (newPinned)
        f.pinned = *newPinned;
    return ChatMessage(std::move(f));
}

QString ChatMessage::attachmentsText(const QList<MessageAttachment>& attachments)
{
    Json list = Json::array();
    for (const MessageAttachment& attachment : attachments)
        list.push_back(attachment.toJson());
    return jsonDumpString(list);
}

Json ChatMessage::toJson() const
{
    Json map = Json::object();
    map["id"] = f_.id;
    map["conversation_id"] = f_.conversationId;
    map["role"] = MessageRoleX::wireName(f_.role);
    map["content"] = f_.content;
    // Goes in as a JSON string, not a nested array, so the map's value can be stored as a single
    // text column; readAttachments() decodes it again.
    map["attachments"] = attachmentsText(f_.attachments);
    map["created_at"] = recordTimeMs(f_.createdAt);
    map["updated_at"] = recordTimeMs(f_.updatedAt);
    map["device_id"] = f_.deviceId;
    map["deleted"] = f_.deleted ? 1 : 0;
    map["pinned"] = f_.pinned ? 1 : 0;
    map["version_vector"] = f_.versionVector.serialize();
    // Left out rather than written as null when absent; fromJson() reads both speaker keys as
    // optional.
    if (f_.speakerName)
        map["speaker_name"] = *f_.speakerName;
    if (f_.speakerId)
        map["speaker_id"] = *f_.speakerId;
    return map;
}

ChatMessage ChatMessage::fromJson(const Json& map)
{
    const RecordReader r(map, kChatMessageName);
    Fields f;
    f.id = r.text("id");
    f.conversationId = r.text("conversation_id");
    f.role = MessageRoleX::fromWire(r.text("role"));
    f.content = r.text("content");
    f.attachments = readAttachments(r);
    f.createdAt = r.time("created_at");
    // Falls back to the creation time, so created_at has to be read first. Only an absent key gets
    // this; a present but malformed time is still read by time().
    f.updatedAt = r.has("updated_at") ? r.time("updated_at") : f.createdAt;
    f.deviceId = r.text("device_id");
    f.deleted = r.flag("deleted");
    f.pinned = r.flag("pinned");
    f.versionVector = VectorClock::readField(r.find("version_vector"), kChatMessageName, "version_vector");
    f.speakerName = r.optionalText("speaker_name");
    f.speakerId = r.optionalText("speaker_id");
    return ChatMessage(std::move(f));
}

SqlRow ChatMessage::toRow() const
{
    return jsonToSqlRow(toJson());
}

ChatMessage ChatMessage::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}

QString ChatMessage::toString() const
{
    return QStringLiteral("ChatMessage(%1, %2, vv=%3)")
        .arg(f_.id, MessageRoleX::wireName(f_.role), f_.versionVector.toString());
}
