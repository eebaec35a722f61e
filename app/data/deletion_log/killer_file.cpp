#include "data/deletion_log/killer_file.h"

#include "data/deletion_log/log_merge.h"

#include "base/clock.h"
#include "base/json_text.h"
#include "platform/shared_preferences.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

qint64 vectorBytes(const VectorClock& vector)
{
    qint64 bytes = 2; // {}
    for (const VectorClock::Entry& entry : vector.entries())
        bytes += JsonText::stringBytes(entry.first) + 1 + JsonText::intBytes(entry.second);
    if (vector.size() > 1)
        bytes += vector.size() - 1;
    return bytes;
}

// Bytes of a sight as SeenWrites::toJson writes it.
qint64 sightBytes(const SeenWrites& seen)
{
    qint64 bytes = qstrlen("{\"vector\":") + vectorBytes(seen.vector()) + qstrlen("}");
    // ,"<key>":<value>
    const auto key = [](const char* name) { return qint64(qstrlen(name)) + 4; };
    const auto stamp
        = [](const std::optional<qint64>& ms) { return ms ? JsonText::intBytes(*ms) : qint64(4); };
    if (seen.editedAtMs())
        bytes += key("editedAt") + JsonText::intBytes(*seen.editedAtMs());
    // A sight judging every kind leaves out what it saw none of.
    const bool all = seen.judgesAll();
    if (all)
        bytes += key("judgesAll") + qint64(qstrlen("true"));
    const std::pair<const char*, const SeenWrites::Stamp*> stamps[] = {
        { "titleAt", &seen.titleAt() },
        { "pinnedAt", &seen.pinnedAt() },
        { "membersAt", &seen.membersAt() },
        { "settingsAt", &seen.settingsAt() },
        { "viewAt", &seen.viewAt() },
    };
    for (const auto& [name, value] : stamps)
        if (value->judged && !(all && !value->ms))
            bytes += key(name) + stamp(value->ms);
    const SeenWrites::Vector& memories = seen.memories();
    if (memories.judged && !(all && (!memories.vector || memories.vector->isEmpty())))
        bytes += key("memories") + vectorBytes(memories.vector.value_or(VectorClock()));
    const SeenWrites::Vector& summary = seen.summary();
    if (summary.judged && !(all && !summary.vector))
        bytes += key("summary") + (summary.vector ? vectorBytes(*summary.vector) : qint64(4));
    if (seen.restoredAt())
        bytes += key("restoredAt") + JsonText::intBytes(*seen.restoredAt());
    return bytes;
}

// Bytes of the record's element in the log's text, counted rather than written: a save after a
// recall of thousands of messages measures every record.
qint64 elementBytes(const KillerRecord& r)
{
    static const qint64 fixed
        = qstrlen("{\"kind\":") + qstrlen(",\"conversationId\":") + qstrlen(",\"deletedAt\":") + qstrlen("}");
    qint64 bytes = fixed + JsonText::stringBytes(r.kind()) + JsonText::stringBytes(r.conversationId())
        + JsonText::intBytes(r.deletedAt());
    if (r.messageId())
        bytes += qstrlen(",\"messageId\":") + JsonText::stringBytes(*r.messageId());
    if (r.seen())
        bytes += qstrlen(",\"seen\":") + sightBytes(*r.seen());
    if (!r.deviceId().isEmpty())
        bytes += qstrlen(",\"deviceId\":") + JsonText::stringBytes(r.deviceId());
    return bytes;
}

} // namespace

KillerFile KillerFile::parse(const QString& text)
{
    return parseList(text).value_or(KillerFile());
}

std::optional<KillerFile> KillerFile::parseList(const QString& text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    Json root;
    try {
        root = jsonParse(text);
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
    if (!root.is_array())
        return std::nullopt;
    std::vector<KillerRecord> records;
    for (const Json& element : root) {
        if (!element.is_object())
            continue;
        try {
            KillerRecord record = KillerRecord::fromJson(element);
            if (record.isValid())
                records.push_back(std::move(record));
        } catch (const std::exception&) {
            // An unreadable tombstone is dropped; the rest of the log still counts.
        }
    }
    return KillerFile(std::move(records));
}

QString KillerFile::toJsonText() const
{
    const std::string text = toJsonUtf8();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string KillerFile::toJsonUtf8() const
{
    std::string text;
    // About what a message's tombstone takes; measuring each would cost more than it saves.
    text.reserve(records_.size() * 192 + 2);
    text += '[';
    for (const KillerRecord& r : records_) {
        if (text.size() > 1)
            text += ',';
        r.appendJson(text);
    }
    text += ']';
    return text;
}

QCoro::Task<KillerFile> KillerFile::load(std::shared_ptr<SharedPreferences> prefs)
{
    KillerFile file = parse(prefs->getString(QString::fromLatin1(kPreferenceKey)).value_or(QString()));
    co_return file;
}

QCoro::Task<void> KillerFile::save(std::shared_ptr<SharedPreferences> prefs)
{
    trimToLimit();
    auto write = prefs->setUtf8String(QString::fromLatin1(kPreferenceKey), toJsonUtf8());
    const bool persisted = co_await std::move(write);
    if (!persisted)
        throw std::runtime_error("The deletion log could not be saved.");
}

void KillerFile::buildIndex()
{
    firstByKey_.clear();
    firstByKey_.reserve(qsizetype(records_.size()));
    for (size_t i = 0; i < records_.size(); ++i) {
        QString key = records_[i].identityKey();
        if (!firstByKey_.contains(key))
            firstByKey_.insert(std::move(key), qsizetype(i));
    }
    indexed_ = true;
}

bool KillerFile::add(KillerRecord record)
{
    const QString key = record.identityKey();
    return add(std::move(record), key);
}

bool KillerFile::add(KillerRecord record, const QString& key)
{
    if (!record.isValid())
        return false;
    if (!indexed_)
        buildIndex();
    const auto found = firstByKey_.constFind(key);
    if (found == firstByKey_.cend()) {
        firstByKey_.insert(key, qsizetype(records_.size()));
        records_.push_back(std::move(record));
        return true;
    }
    KillerRecord& stored = records_[size_t(*found)];
    // The same thing deleted again: the later time, and what both deletions had seen.
    KillerRecord united = stored.unitedWith(record);
    if (united == stored)
        return false;
    stored = std::move(united);
    return true;
}

std::optional<qint64> KillerFile::deletedAtOf(const QString& key)
{
    if (!indexed_)
        buildIndex();
    const auto found = firstByKey_.constFind(key);
    if (found == firstByKey_.cend())
        return std::nullopt;
    return records_[size_t(*found)].deletedAt();
}

void KillerFile::reserveMore(size_t count)
{
    // Grown as adding one by one would grow it, but once: a batch of thousands is not copied
    // again at every doubling.
    const size_t needed = records_.size() + count;
    if (records_.capacity() < needed)
        records_.reserve(std::max(needed, 2 * records_.capacity()));
    if (!indexed_)
        buildIndex();
    firstByKey_.reserve(qsizetype(needed));
}

bool KillerFile::addAll(std::vector<KillerRecord> records)
{
    reserveMore(records.size());
    bool changed = false;
    for (KillerRecord& record : records)
        changed = add(std::move(record)) || changed;
    return changed;
}

void KillerFile::merge(const KillerFile& other)
{
    *this = LogMerge::merged(*this, other, 0);
}

qint64 KillerFile::textBytes() const
{
    qint64 total = 2;
    for (const KillerRecord& r : records_)
        total += elementBytes(r) + 1;
    return records_.empty() ? total : total - 1;
}

qint64 KillerFile::keptBytes() const
{
    return keptTextBytes(keptUsage().all);
}

KillerFile::KeptUsage KillerFile::keptUsage() const
{
    const qint64 keptSince = Clock::instance().nowMs() - kKeptConversationTombstoneMs;
    KeptUsage usage;
    for (const KillerRecord& r : records_) {
        if (!r.isConversation() || r.deletedAt() < keptSince)
            continue;
        const qint64 bytes = addedBytes(r);
        usage.all += bytes;
        usage.byDevice[r.deviceId()] += bytes;
    }
    return usage;
}

qint64 KillerFile::keptTextBytes(qint64 elements)
{
    // The brackets, and one comma fewer than elements.
    return elements > 0 ? elements + 1 : 2;
}

qint64 KillerFile::roomLeftBytes(const KeptUsage& kept, const QString& deviceId)
{
    // Tombstones that name no device may be this device's own (an earlier build's, a restore's):
    // they count against its room as they always did.
    qint64 own = kept.byDevice.value(QString());
    if (!deviceId.isEmpty())
        own += kept.byDevice.value(deviceId);
    const qint64 ownRoom = kMaxBytes - keptTextBytes(own);
    // Whoever recorded them, the young tombstones together stay within what the log may hold
    // without dropping any of them.
    const qint64 logRoom = kHardMaxBytes - keptTextBytes(kept.all);
    return std::max<qint64>(0, std::min(ownRoom, logRoom));
}

qint64 KillerFile::addedBytes(const KillerRecord& record)
{
    return elementBytes(record) + 1;
}

int KillerFile::trimToLimit(QSet<QString>* dropped)
{
    // The text is "[" + elements joined by "," + "]"; track its UTF-8 size without re-rendering.
    std::vector<qint64> sizes;
    sizes.reserve(records_.size());
    qint64 total = 2;
    for (const KillerRecord& r : records_) {
        sizes.push_back(elementBytes(r));
        total += sizes.back();
    }
    if (!records_.empty())
        total += qint64(records_.size()) - 1;
    if (total <= kMaxBytes)
        return 0;
    // Message tombstones go first, oldest first, then conversation tombstones the same way: a
    // conversation tombstone stands for everything the conversation held, and a long recall
    // must not push out the deletions of whole conversations. Of those, only the ones every
    // device has long had the time to replay go to make room; a batch delete of this month
    // stays whole, up to what a device can still read.
    const qint64 keptSince = Clock::instance().nowMs() - kKeptConversationTombstoneMs;
    std::vector<bool> drop(records_.size(), false);
    size_t remaining = records_.size();
    const auto dropWhile = [&](qint64 limit, const auto& droppable) {
        for (size_t i = 0; i < records_.size() && total > limit; ++i) {
            if (drop[i] || !droppable(records_[i]))
                continue;
            drop[i] = true;
            total -= sizes[i];
            --remaining;
            if (remaining > 0)
                total -= 1; // the comma that went with it
        }
    };
    dropWhile(kTrimTargetBytes, [](const KillerRecord& r) { return !r.isConversation(); });
    dropWhile(kTrimTargetBytes, [keptSince](const KillerRecord& r) { return r.deletedAt() < keptSince; });
    const size_t beforeLastResort = remaining;
    dropWhile(kHardMaxBytes, [](const KillerRecord&) { return true; });
    if (remaining < beforeLastResort)
        qWarning() << "The deletion log is past what any device reads; dropped"
                   << (beforeLastResort - remaining) << "tombstones younger than their time limit";
    const size_t removed = records_.size() - remaining;
    if (removed == 0)
        return 0;
    std::vector<KillerRecord> kept;
    kept.reserve(remaining);
    for (size_t i = 0; i < records_.size(); ++i) {
        if (!drop[i])
            kept.push_back(std::move(records_[i]));
        else if (dropped)
            dropped->insert(records_[i].identityKey());
    }
    records_ = std::move(kept);
    indexed_ = false;
    return int(removed);
}
