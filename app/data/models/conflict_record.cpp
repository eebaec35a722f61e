/*
 * Converts a message conflict between its object form, a JSON map and a database row. Rows pass
 * through the JSON map in both directions, so toJson and fromJson alone fix the stored layout.
 * Each message version is stored as JSON text inside one key, so reading it takes two steps:
 * decoding the text, then building the message from the result.
 */
#include "data/models/conflict_record.h"

#include "data/models/record_reader.h"

namespace {
constexpr const char* kConflictRecordName = "ConflictRecord";

// A message that cannot be built is reported again under this record's own key, so the error tells
// which of the two versions is bad. Decoding runs before the try, so its errors are not wrapped
// here.
ChatMessage readVersion(const RecordReader& r, const char* key)
{
    const Json decoded = r.decodeText(key, r.text(key));
    try {
        return ChatMessage::fromJson(decoded);
    } catch (const RecordFormatError& e) {
        r.fail(key, QStringLiteral("is not a readable message: ") + e.message());
    }
}

ConflictStatus readStatus(const RecordReader& r)
{
    const char* key = "status";
    switch (r.integerOr(key, 0)) {
    case 0:
        return ConflictStatus::pending;
    case 1:
        return ConflictStatus::deferred;
    default:
        // The fallback above is 0, so only a value that is present gets here and find has
        // something to dump.
        r.fail(key, QStringLiteral("must be 0 or 1, got ") + QString::fromStdString(r.find(key)->dump()));
    }
}
} // namespace

ConflictRecord::ConflictRecord(QString messageId, QString conversationId, ChatMessage versionA,
    ChatMessage versionB, QDateTime detectedAt, std::optional<QString> lastUserInputA,
    std::optional<QString> lastUserInputB, ConflictStatus status)
    : messageId_(std::move(messageId))
    , conversationId_(std::move(conversationId))
    , versionA_(std::move(versionA))
    , versionB_(std::move(versionB))
    , detectedAt_(std::move(detectedAt))
    , lastUserInputA_(std::move(lastUserInputA))
    , lastUserInputB_(std::move(lastUserInputB))
    , status_(status)
{
}

ConflictRecord ConflictRecord::withVersionB(
    const ChatMessage& versionB, const std::optional<QString>& lastUserInputB) const
{
    ConflictRecord copy = *this;
    copy.versionB_ = versionB;
    copy.lastUserInputB_ = lastUserInputB;
    return copy;
}

Json ConflictRecord::toJson() const
{
    Json map = Json::object();
    map["message_id"] = messageId_;
    map["conversation_id"] = conversationId_;
    map["version_a"] = jsonDumpString(versionA_.toJson());
    map["version_b"] = jsonDumpString(versionB_.toJson());
    map["detected_at"] = recordTimeMs(detectedAt_);
    if (lastUserInputA_)
        map["last_user_input_a"] = *lastUserInputA_;
    if (lastUserInputB_)
        map["last_user_input_b"] = *lastUserInputB_;
    // These numbers must match the cases in readStatus; a new status needs a change in both
    // places.
    map["status"] = status_ == ConflictStatus::deferred ? 1 : 0;
    return map;
}

ConflictRecord ConflictRecord::fromJson(const Json& map)
{
    const RecordReader r(map, kConflictRecordName);
    // Reading into locals fixes the order of the checks; as constructor arguments the reads could
    // run in any order, and so could the choice of which bad key is reported first.
    QString messageId = r.text("message_id");
    QString conversationId = r.text("conversation_id");
    ChatMessage versionA = readVersion(r, "version_a");
    ChatMessage versionB = readVersion(r, "version_b");
    QDateTime detectedAt = r.time("detected_at");
    std::optional<QString> inputA = r.optionalText("last_user_input_a");
    std::optional<QString> inputB = r.optionalText("last_user_input_b");
    const ConflictStatus status = readStatus(r);
    return ConflictRecord(std::move(messageId), std::move(conversationId), std::move(versionA),
        std::move(versionB), std::move(detectedAt), std::move(inputA), std::move(inputB), status);
}

SqlRow ConflictRecord::toRow() const
{
    return jsonToSqlRow(toJson());
}

ConflictRecord ConflictRecord::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}

QString ConflictRecord::toString() const
{
    // One arg call with all four texts fills the places in a single pass, so a %2 inside the id
    // stays as it is.
    return QStringLiteral("ConflictRecord(%1, %2 vs %3, %4)")
        .arg(messageId_, versionA_.updatedAt().toString(Qt::ISODateWithMs),
            versionB_.updatedAt().toString(Qt::ISODateWithMs), ::toString(status_));
}
