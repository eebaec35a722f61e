/*
 * Creates, changes, scores and converts memory records; a change returns a new record and leaves
 * the old one as it was. Two vectors travel with a record: edit and markUsed both tick the version
 * vector, but only a change of content moves the edit vector, which lets holdsEditUnseenBy tell
 * edits from mere use. Records read from JSON or given new vectors by copyWith have their edits
 * held within the version. Rows take the same path as JSON, so both share one set of keys and
 * checks.
 */
#include "data/models/important_memory.h"

#include "base/clock.h"
#include "data/models/new_ids.h"
#include "data/models/record_reader.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kImportantMemoryName = "ImportantMemory";
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Takes the tags either as a list or as text that holds one, the form toJson writes. No value
// gives an empty list.
QStringList readTags(const RecordReader& r)
{
    const char* key = "tags";
    const Json* value = r.find(key);
    if (!value)
        return {};
    // Declared outside the branch because `value` points at it until the loop below ends.
    Json decoded;
    if (value->is_string()) {
        decoded = r.decodeText(key, value->get<QString>());
        value = &decoded;
    }
    if (!value->is_array())
        r.fail(key, QStringLiteral("must be a list of texts, got ") + RecordReader::kindName(*value));
    QStringList tags;
    for (const Json& element : *value) {
        // Refused here rather than on first use, so a bad tag never hides inside a record.
        if (!element.is_string())
            r.fail(key, QStringLiteral("holds %1 where a text belongs").arg(RecordReader::kindName(element)));
        tags.push_back(element.get<QString>());
    }
    return tags;
}
// One device's entry alone.
VectorClock entryOf(const QString& deviceId, qint64 counter)
{
    // A blank device id or a counter of zero or less gives an empty vector, not an entry that says
    // nothing.
    if (deviceId.isEmpty() || counter <= 0)
        return {};
    Json map = Json::object();
    map[deviceId.toStdString()] = counter;
    return VectorClock::fromJson(map);
}

// `edits` held within `version`: no device's edit past what the version holds of it.
VectorClock within(const VectorClock& edits, const VectorClock& version)
{
    // Edits already inside come back unchanged, without the rebuild. An entry of zero or less also
    // fails this test, so that the rebuild drops it.
    bool inside = true;
    for (const VectorClock::Entry& entry : edits.entries())
        inside = inside && entry.second <= version.counter(entry.first) && entry.second > 0;
    if (inside)
        return edits;
    Json map = Json::object();
    for (const VectorClock::Entry& entry : edits.entries()) {
        // Edits A:5, B:2 within a version A:3, B:4 become A:3, B:2.
        const qint64 counter = std::min(entry.second, version.counter(entry.first));
        if (counter > 0)
            map[entry.first.toStdString()] = counter;
    }
    return VectorClock::fromJson(map);
}

} // namespace

ImportantMemory::ImportantMemory(Fields fields)
    : f_(std::move(fields))
{
}

ImportantMemory ImportantMemory::create(const QString& conversationId, const QString& deviceId,
    const QString& summary, const QStringList& tags, double importance)
{
    return create(conversationId, deviceId, summary, tags, importance, CreateOptions {});
}

ImportantMemory ImportantMemory::create(const QString& conversationId, const QString& deviceId,
    const QString& summary, const QStringList& tags, double importance, const CreateOptions& options)
{
    // One instant serves as both creation and last use, so a memory given an earlier time starts
    // fading from that time.
    const QDateTime at = options.occurredAt ? options.occurredAt->toUTC() : Clock::instance().nowUtc();
    Fields f;
    f.id = newUuid();
    f.conversationId = conversationId;
    f.summary = summary;
    f.tags = tags;
    f.importance = importance;
    f.createdAt = at;
    f.versionVector = VectorClock().tick(deviceId);
    // Creation counts as the first edit: a copy whose version lacks this tick has not seen it.
    f.editVector = f.versionVector;
    f.deviceId = deviceId;
    f.lastUsedAt = at;
    if (options.scope)
        f.scope = *options.scope;
    if (options.scopeKey)
        f.scopeKey = *options.scopeKey;
    return ImportantMemory(std::move(f));
}

ImportantMemory ImportantMemory::edit(const QString& deviceId, const Edit& e) const
{
    Fields f = f_;
    bool changesWhatItSays = false;
    // Compares before assigning, so giving a field the value it already has does not count as an
    // edit. An absent value leaves the field alone.
    const auto apply = [&changesWhatItSays](auto& field, const auto& given) {
        if (!given)
            return;
        changesWhatItSays = changesWhatItSays || field != *given;
        field = *given;
    };
    apply(f.summary, e.newSummary);
    apply(f.tags, e.newTags);
    apply(f.importance, e.newImportance);
    apply(f.deleted, e.newDeleted);
    apply(f.locked, e.newLocked);
    // Kept out of `apply`: a new count alone moves the version but leaves the edit vector and the
    // device id as they were.
    if (e.newReextractCount)
        f.reextractCount = *e.newReextractCount;
    // Ticks even when no field differs, and has to come before the edit vector, which takes its
    // counter from the ticked version. If the tick takes A from 4 to 5, a changed summary records
    // the edit A:5, while a changed count leaves an older A:2 standing.
    f.versionVector = f_.versionVector.tick(deviceId);
    if (changesWhatItSays) {
        f.deviceId = deviceId;
        f.editVector = f_.editVector.merge(entryOf(deviceId, f.versionVector.counter(deviceId)));
    }
    return ImportantMemory(std::move(f));
}

// The edit vector and the device id stay as they are, so using a memory on one device does not
// pass for an edit of it.
ImportantMemory ImportantMemory::markUsed(const QString& deviceId) const
{
    Fields f = f_;
    f.reextractCount += 1;
    f.lastUsedAt = Clock::instance().nowUtc();
    f.versionVector = f_.versionVector.tick(deviceId);
    return ImportantMemory(std::move(f));
}

// Compares with the other record's version vector, not its edit vector, since a version covers
// what a copy has seen even where it edited nothing. An edit A:5 is unseen by a version A:4 but
// seen by A:5; one such entry is enough, and an empty edit vector gives false.
bool ImportantMemory::holdsEditUnseenBy(const ImportantMemory& other) const
{
    for (const VectorClock::Entry& entry : f_.editVector.entries())
        if (entry.second > other.versionVector().counter(entry.first))
            return true;
    return false;
}

// Takes the given values as they are: unlike edit, it ticks nothing, and a new summary alone
// leaves the edit vector untouched. A last use can be replaced here but not cleared.
ImportantMemory ImportantMemory::copyWith(const Changes& c) const
{
    Fields f = f_;
    if (c.summary)
        f.summary = *c.summary;
    if (c.tags)
        f.tags = *c.tags;
    if (c.importance)
        f.importance = *c.importance;
    if (c.versionVector)
        f.versionVector = *c.versionVector;
    if (c.editVector)
        f.editVector = *c.editVector;
    // Runs once both vectors are in place, because a new version alone can also leave the old
    // edits outside it.
    if (c.versionVector || c.editVector)
        f.editVector = within(f.editVector, f.versionVector);
    if (c.deviceId)
        f.deviceId = *c.deviceId;
    if (c.deleted)
        f.deleted = *c.deleted;
    if (c.locked)
        f.locked = *c.locked;
    if (c.reextractCount)
        f.reextractCount = *c.reextractCount;
    if (c.lastUsedAt)
        f.lastUsedAt = c.lastUsedAt;
    return ImportantMemory(std::move(f));
}

double ImportantMemory::effectiveImportance() const
{
    return effectiveImportance(Clock::instance().nowUtc());
}

double ImportantMemory::effectiveImportance(const QDateTime& now) const
{
    const QDateTime reference = f_.lastUsedAt ? *f_.lastUsedAt : f_.createdAt;
    const qint64 ageDays = (recordTimeMs(now) - recordTimeMs(reference)) / kDayMs; // toward zero
    // Held to 0 to 12 months, so a reference time in the future adds no importance and the fading
    // stops at 0.7^12, about 0.014. The rounding below makes the first step fall at 15 days; 100
    // days count as 3 months, a factor of 0.343.
    const double ageMonths = std::clamp(static_cast<double>(ageDays) / 30.0, 0.0, 12.0);
    // Only the less important memories fade, by 30 % per month without use.
    const double decay = f_.importance >= 0.7 ? 1.0 : std::pow(0.7, std::round(ageMonths));
    // The boost reaches its limit at the eighth count, where 0.64 is cut to 0.6.
    const double boost = std::clamp(static_cast<double>(f_.reextractCount) * 0.08, 0.0, 0.6);
    // Importance 0.5 after 60 days with a count of 5 gives 0.5 * 0.49 * 1.4 = 0.343. The clamp
    // matters for high values: 0.9 with the full boost would be 1.44.
    return std::clamp(f_.importance * decay * (1.0 + boost), 0.0, 1.0);
}

Json ImportantMemory::toJson() const
{
    Json map = Json::object();
    map["id"] = f_.id;
    map["conversation_id"] = f_.conversationId;
    map["summary"] = f_.summary;
    // The list is stored as JSON text inside a string, which readTags decodes again.
    map["tags"] = jsonDumpString(Json(f_.tags));
    map["importance"] = f_.importance;
    map["created_at"] = recordTimeMs(f_.createdAt);
    map["version_vector"] = f_.versionVector.serialize();
    map["device_id"] = f_.deviceId;
    map["deleted"] = f_.deleted ? 1 : 0;
    map["locked"] = f_.locked ? 1 : 0;
    map["reextract_count"] = f_.reextractCount;
    map["last_used_at"] = f_.lastUsedAt ? Json(recordTimeMs(*f_.lastUsedAt)) : Json(nullptr);
    map["scope"] = f_.scope;
    map["scope_key"] = f_.scopeKey;
    map["edit_vector"] = f_.editVector.serialize();
    return map;
}

ImportantMemory ImportantMemory::fromJson(const Json& map)
{
    const RecordReader r(map, kImportantMemoryName);
    Fields f;
    f.id = r.text("id");
    f.conversationId = r.text("conversation_id");
    f.summary = r.text("summary");
    f.tags = readTags(r);
    f.importance = r.real("importance");
    f.createdAt = r.time("created_at");
    f.versionVector
        = VectorClock::readField(r.find("version_vector"), kImportantMemoryName, "version_vector");
    f.deviceId = r.text("device_id");
    f.deleted = r.flag("deleted");
    f.locked = r.flag("locked");
    f.reextractCount = r.integerOr("reextract_count", 0);
    f.lastUsedAt = r.optionalTime("last_used_at");
    f.scope = r.textOr("scope", QStringLiteral("personal"));
    f.scopeKey = r.textOr("scope_key", QString());
    // Needs the version vector and the device id read above. Without a stored edit vector, the
    // version's entry for the record's device stands in as its last edit: device A with a version
    // A:7, B:3 gives A:7.
    f.editVector = r.has("edit_vector")
        ? within(VectorClock::readField(r.find("edit_vector"), kImportantMemoryName, "edit_vector"),
            f.versionVector)
        : entryOf(f.deviceId, f.versionVector.counter(f.deviceId));
    return ImportantMemory(std::move(f));
}

SqlRow ImportantMemory::toRow() const
{
    return jsonToSqlRow(toJson());
}

ImportantMemory ImportantMemory::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
