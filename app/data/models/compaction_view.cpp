/*
 * Holds the result of a compression and applies it to a message list. The constructor removes
 * duplicates from the folded ids and excerpts, so views from create(), fromJson() and fromRow()
 * all meet the same rules. materialize() then drops folded messages, swaps in excerpts and inserts
 * one summary message built by summaryMessage(). The stored messages themselves are not changed;
 * the result is a new list. Rows pass through the JSON map in both directions.
 */
#include "data/models/compaction_view.h"

#include "base/clock.h"
#include "data/models/compression_markers.h"
#include "data/models/new_ids.h"
#include "data/models/record_reader.h"

#include <QHash>
#include <QSet>

namespace {
constexpr const char* kCompactionViewName = "CompactionView";

// Keeps the first occurrence of each id: a, b, a becomes a, b. The list carries the order, the set
// only answers whether an id was seen.
QStringList uniqueIds(const QStringList& ids)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.push_back(id);
        }
    }
    return unique;
}

QList<CompactionView::Excerpt> uniqueExcerpts(const QList<CompactionView::Excerpt>& excerpts)
{
    QList<CompactionView::Excerpt> unique;
    // Maps each message id to its position in `unique`, so a repeat overwrites the text in place:
    // (a, x), (b, y), (a, z) becomes (a, z), (b, y).
    QHash<QString, qsizetype> index;
    for (const CompactionView::Excerpt& excerpt : excerpts) {
        const auto it = index.constFind(excerpt.first);
        if (it != index.constEnd()) {
            unique[*it].second = excerpt.second;
        } else {
            index.insert(excerpt.first, unique.size());
            unique.push_back(excerpt);
        }
    }
    return unique;
}

// An empty text stands for nothing stored; other text must be JSON.
std::optional<Json> decodeNonEmpty(const RecordReader& r, const char* key, const Json& value)
{
    if (!value.is_string())
        return value;
    const QString text = value.get<QString>();
    if (text.isEmpty())
        return std::nullopt;
    return r.decodeText(key, text);
}

QStringList readFoldedIds(const RecordReader& r)
{
    const char* key = "folded_ids";
    const Json* value = r.find(key);
    if (!value)
        return {};
    // A value that is neither text nor a list, such as a number, counts as nothing folded. Text
    // that decodes to something other than a list is an error further down.
    if (!value->is_string() && !value->is_array())
        return {};
    const std::optional<Json> list = decodeNonEmpty(r, key, *value);
    if (!list)
        return {};
    if (!list->is_array())
        r.fail(key, QStringLiteral("must be a list of message ids, got ") + RecordReader::kindName(*list));
    QStringList ids;
    for (const Json& element : *list) {
        if (!element.is_string())
            r.fail(key,
                QStringLiteral("holds %1 where a message id belongs").arg(RecordReader::kindName(element)));
        ids.push_back(element.get<QString>());
    }
    return ids;
}

QList<CompactionView::Excerpt> readExcerpts(const RecordReader& r)
{
    const char* key = "excerpts";
    const Json* value = r.find(key);
    if (!value)
        return {};
    // The same leniency as for the folded ids: a value of an unexpected kind gives no excerpts,
    // but text must decode to an object or the read fails.
    if (!value->is_string() && !value->is_object())
        return {};
    const std::optional<Json> map = decodeNonEmpty(r, key, *value);
    if (!map)
        return {};
    if (!map->is_object())
        r.fail(key, QStringLiteral("must be a map of excerpts, got ") + RecordReader::kindName(*map));
    QList<CompactionView::Excerpt> excerpts;
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        excerpts.push_back({ QString::fromStdString(it.key()), RecordReader::anyToText(it.value()) });
    return excerpts;
}
} // namespace

CompactionView::CompactionView(Fields fields)
    : f_(std::move(fields))
{
    // Done here rather than in the readers, so foldedCount() and excerptCount() never count a
    // repeat, whichever way the view was built.
    f_.foldedIds = uniqueIds(f_.foldedIds);
    f_.excerpts = uniqueExcerpts(f_.excerpts);
}

CompactionView CompactionView::create(const QString& conversationId, const QString& deviceId,
    const QList<Excerpt>& excerpts, const QStringList& foldedIds, CompressionLevel level,
    const QString& summary)
{
    const QDateTime now = Clock::instance().nowUtc();
    Fields f;
    f.viewId = newUuid();
    f.conversationId = conversationId;
    f.level = CompressionLevelX::index(level);
    f.summary = summary;
    f.foldedIds = foldedIds;
    f.excerpts = excerpts;
    f.createdAt = now;
    f.updatedAt = now;
    f.deviceId = deviceId;
    return CompactionView(std::move(f));
}

std::optional<QString> CompactionView::excerptFor(const QString& messageId) const
{
    for (const Excerpt& excerpt : f_.excerpts) {
        if (excerpt.first == messageId)
            return excerpt.second;
    }
    return std::nullopt;
}

QString CompactionView::summaryMessageId() const
{
    return QStringLiteral("compact-summary-") + f_.viewId;
}

// The id comes from the view id, so materializing the same view again gives the same summary id.
// The version vector stays empty, as the message is made for the result list. `fallbackDevice` is
// used only when the view has no device of its own.
ChatMessage CompactionView::summaryMessage(const QDateTime& at, const QString& fallbackDevice) const
{
    ChatMessage::Fields m;
    m.id = summaryMessageId();
    m.conversationId = f_.conversationId;
    m.role = MessageRole::user;
    m.content = CompressionMarkers::wrap(f_.summary);
    m.createdAt = at;
    m.updatedAt = at;
    m.deviceId = f_.deviceId.isEmpty() ? fallbackDevice : f_.deviceId;
    return ChatMessage(std::move(m));
}

QList<ChatMessage> CompactionView::materialize(const QList<ChatMessage>& messages) const
{
    if (isEmpty())
        return messages;
    // Lookup tables for the loop below; isFolded() and excerptFor() would scan their lists again
    // for every message.
    const QSet<QString> folded(f_.foldedIds.cbegin(), f_.foldedIds.cend());
    QHash<QString, QString> excerpts;
    for (const Excerpt& excerpt : f_.excerpts)
        excerpts.insert(excerpt.first, excerpt.second);

    QList<ChatMessage> result;
    // One extra place for the summary, which is the only message added.
    result.reserve(messages.size() + 1);
    std::optional<QDateTime> firstFoldedAt;
    bool summaryPlaced = false;
    for (const ChatMessage& message : messages) {
        if (folded.contains(message.id())) {
            // Only the first folded message sets the time, so the summary carries the createdAt of
            // the earliest folded message in list order.
            if (!firstFoldedAt)
                firstFoldedAt = message.createdAt();
            continue;
        }
        // The summary goes in at the first kept message after a fold, and only once. With A, B, C,
        // D where B and D are folded, C triggers it and the result is A, summary, C; D is dropped
        // without a second summary.
        if (firstFoldedAt && !summaryPlaced) {
            result.push_back(summaryMessage(*firstFoldedAt, message.deviceId()));
            summaryPlaced = true;
        }
        const auto excerpt = excerpts.constFind(message.id());
        if (excerpt != excerpts.constEnd())
            result.push_back(message.copyWith({ .content = *excerpt }));
        else
            result.push_back(message);
    }
    // Reached when no kept message follows the first fold: A, B with B folded gives A, summary. If
    // no folded id occurs in `messages`, firstFoldedAt stays empty and no summary is added.
    if (firstFoldedAt && !summaryPlaced)
        result.push_back(summaryMessage(*firstFoldedAt, f_.deviceId));
    return result;
}

Json CompactionView::toJson() const
{
    Json excerpts = Json::object();
    for (const Excerpt& excerpt : f_.excerpts)
        excerpts[excerpt.first.toStdString()] = excerpt.second;

    Json map = Json::object();
    map["view_id"] = f_.viewId;
    map["conversation_id"] = f_.conversationId;
    map["level"] = f_.level;
    map["summary"] = f_.summary;
    // The ids and excerpts are written as JSON text inside the map; readFoldedIds() and
    // readExcerpts() decode that text.
    map["folded_ids"] = jsonDumpString(Json(f_.foldedIds));
    map["excerpts"] = jsonDumpString(excerpts);
    map["created_at"] = recordTimeMs(f_.createdAt);
    map["updated_at"] = recordTimeMs(f_.updatedAt);
    map["device_id"] = f_.deviceId;
    return map;
}

CompactionView CompactionView::fromJson(const Json& map)
{
    const RecordReader r(map, kCompactionViewName);
    Fields f;
    f.foldedIds = readFoldedIds(r);
    f.excerpts = readExcerpts(r);
    // Views written before the column was named carry their id under "id"; check it even
    // when "view_id" wins, so a damaged map is never half-read.
    const std::optional<QString> legacyId = r.optionalText("id");
    f.viewId = r.has("view_id") ? r.text("view_id") : legacyId.value_or(QString());
    f.conversationId = r.text("conversation_id");
    // Kept as the raw number, even outside 0 to 2, so writing the view back does not alter it;
    // compressionLevel() does the clamping. A missing level becomes 1, medium.
    f.level = r.integerOr("level", 1);
    f.summary = r.textOr("summary", QString());
    // A missing time becomes the epoch rather than the present, so reading the same incomplete map
    // twice gives the same view.
    f.createdAt = r.has("created_at") ? r.time("created_at") : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    f.updatedAt = r.has("updated_at") ? r.time("updated_at") : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    f.deviceId = r.textOr("device_id", QString());
    return CompactionView(std::move(f));
}

SqlRow CompactionView::toRow() const
{
    return jsonToSqlRow(toJson());
}

CompactionView CompactionView::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
