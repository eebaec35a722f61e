/*
 * Creates, edits and converts the summary of one conversation. A change copies the fields, alters
 * the copy and wraps it in a new object, so the original stays as it was. Rows take the same path
 * as JSON: toRow and fromRow go through toJson and fromJson, so the key names and checks live only
 * there.
 */
#include "data/models/session_summary.h"

#include "base/clock.h"
#include "data/models/new_ids.h"
#include "data/models/record_reader.h"

#include <algorithm>

namespace {
constexpr const char* kSessionSummaryName = "SessionSummary";
}

SessionSummary::SessionSummary(Fields fields)
    : f_(std::move(fields))
{
}

SessionSummary SessionSummary::create(const QString& conversationId, const QString& deviceId,
    qint64 sourceMessageCount, const QString& summaryText)
{
    Fields f;
    f.id = newUuid();
    f.conversationId = conversationId;
    f.summaryText = summaryText;
    f.generatedAt = Clock::instance().nowUtc();
    f.sourceMessageCount = sourceMessageCount;
    f.versionVector = VectorClock().tick(deviceId);
    // updatedAt is still unset, so writtenAtMs answers with the generation time until copyWith
    // sets a write stamp.
    return SessionSummary(std::move(f));
}

SessionSummary SessionSummary::edit(const QString& deviceId, const QString& newText) const
{
    // The copy carries both times over unchanged; a new write stamp is set through copyWith.
    Fields f = f_;
    f.summaryText = newText;
    f.userEdited = true;
    f.versionVector = f_.versionVector.tick(deviceId);
    return SessionSummary(std::move(f));
}

SessionSummary SessionSummary::copyWith(const Changes& c) const
{
    Fields f = f_;
    if (c.summaryText)
        f.summaryText = *c.summaryText;
    if (c.generatedAt)
        f.generatedAt = *c.generatedAt;
    if (c.userEdited)
        f.userEdited = *c.userEdited;
    if (c.sourceMessageCount)
        f.sourceMessageCount = *c.sourceMessageCount;
    if (c.versionVector)
        f.versionVector = *c.versionVector;
    // An absent change means keep, so a write stamp can be set or replaced here but not removed.
    if (c.updatedAt)
        f.updatedAt = *c.updatedAt;
    return SessionSummary(std::move(f));
}

qint64 SessionSummary::writtenAtMs() const
{
    const qint64 generated = recordTimeMs(f_.generatedAt);
    // A stamp behind the generation time does not count: generated at 5000 with a stamp of 3000
    // gives 5000.
    return f_.updatedAt ? std::max(generated, recordTimeMs(*f_.updatedAt)) : generated;
}

Json SessionSummary::toJson() const
{
    Json map = Json::object();
    map["id"] = f_.id;
    map["conversation_id"] = f_.conversationId;
    map["summary_text"] = f_.summaryText;
    map["generated_at"] = recordTimeMs(f_.generatedAt);
    // Written as a number because RecordReader::flag refuses a JSON boolean when the map is read
    // back.
    map["user_edited"] = f_.userEdited ? 1 : 0;
    map["source_message_count"] = f_.sourceMessageCount;
    map["version_vector"] = f_.versionVector.serialize();
    if (f_.updatedAt)
        map["updated_at"] = recordTimeMs(*f_.updatedAt);
    return map;
}

SessionSummary SessionSummary::fromJson(const Json& map)
{
    const RecordReader r(map, kSessionSummaryName);
    Fields f;
    f.id = r.text("id");
    f.conversationId = r.text("conversation_id");
    f.summaryText = r.text("summary_text");
    f.generatedAt = r.time("generated_at");
    f.userEdited = r.flag("user_edited");
    f.sourceMessageCount = r.integer("source_message_count");
    f.versionVector = VectorClock::readField(r.find("version_vector"), kSessionSummaryName, "version_vector");
    f.updatedAt = r.optionalTime("updated_at");
    return SessionSummary(std::move(f));
}

SqlRow SessionSummary::toRow() const
{
    return jsonToSqlRow(toJson());
}

SessionSummary SessionSummary::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
