/*
 * Compares message versions, looks up what a conflict record needs, and builds the rows that
 * settle a conflict. MessageMerger asks samePayload whether a clash needs the user's choice,
 * readConflictById for the record already filed, and the two user-input queries for the context
 * kept with a new one. The SQL here only reads, and the functions that build a ChatMessage return
 * it unsaved, so storing it falls to the caller.
 */
#include "data/store/message_conflicts.h"

#include "core/sql_executor.h"
#include "data/models/record_reader.h"
#include "data/store/row_reading.h"

namespace MessageConflicts {

bool samePayload(const ChatMessage& a, const ChatMessage& b)
{
    if (a.role() != b.role() || a.deleted() != b.deleted() || a.speakerName() != b.speakerName()
        || a.speakerId() != b.speakerId() || a.content() != b.content())
        return false;
    const QList<MessageAttachment>& left = a.attachments();
    const QList<MessageAttachment>& right = b.attachments();
    // Must come before the loop, which indexes both lists by the length of the left one.
    if (left.size() != right.size())
        return false;
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (left[i].location() != right[i].location() || left[i].fileName() != right[i].fileName())
            return false;
    }
    return true;
}

std::optional<QString> findLastUserInput(SqlExecutor& sql, const ChatMessage& message)
{
    if (message.role() == MessageRole::user)
        return message.content();
    // Before the message in the list's order: an earlier creation time, or the same one stored
    // before it (one not stored yet comes after every message of its time).
    const SqlRows rows = sql.rawQuery(
        QStringLiteral(
            "SELECT content FROM chat_messages WHERE conversation_id = ?1 AND role = 'user' AND id != ?2 "
            "AND (created_at < ?3 OR (created_at = ?3 AND rowid < coalesce((SELECT rowid FROM "
            "chat_messages WHERE id = ?2), 9223372036854775807))) "
            "ORDER BY created_at DESC, rowid DESC LIMIT 1"),
        { message.conversationId(), message.id(), recordTimeMs(message.createdAt()) });
    if (rows.isEmpty())
        return std::nullopt;
    const QVariant content = rows.first().value(QStringLiteral("content"));
    // toString() would turn NULL into an empty string, which a caller could not tell from a user
    // message with empty text.
    if (content.isNull())
        return std::nullopt;
    return content.toString();
}

bool hasUserInput(SqlExecutor& sql, const QString& conversationId)
{
    QueryOptions options;
    options.columns = { QStringLiteral("1") };
    // No filter on deleted, matching findLastUserInput: MessageMerger takes false here as proof
    // that the longer search would find nothing, so a narrower condition would lose inputs.
    options.where = QStringLiteral("conversation_id = ? AND role = ?");
    options.whereArgs = { conversationId, QStringLiteral("user") };
    options.limit = 1;
    return !sql.query(QStringLiteral("chat_messages"), options).isEmpty();
}

std::optional<ConflictRecord> readConflictById(SqlExecutor& sql, const QString& messageId)
{
    QueryOptions options;
    options.where = QStringLiteral("message_id = ?");
    options.whereArgs = { messageId };
    options.limit = 1;
    const SqlRows rows = sql.query(QStringLiteral("conflict_records"), options);
    if (rows.isEmpty())
        return std::nullopt;
    return RowReading::convertRow<ConflictRecord>(
        rows.first(), &ConflictRecord::fromRow, "conflict_records", "message_id");
}

quint32 fnv1a(const QString& text)
{
    quint32 hash = 2166136261u;
    for (const QChar unit : text) {
        // Takes the 16-bit unit whole, so the result differs from FNV-1a run over the text's
        // bytes; the product wraps modulo 2^32.
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

QString mergedCopyId(const QString& messageId, qint64 versionBUpdatedMs)
{
    const quint32 hash = fnv1a(messageId + QLatin1Char('|') + QString::number(versionBUpdatedMs));
    return messageId + QStringLiteral("-merged-") + QString::number(hash, 36);
}

ChatMessage mergedCopy(const ChatMessage& versionB, const QString& deviceId)
{
    ChatMessage::Fields f = versionB.fields();
    // Derived from the incoming version's own id and update time, both left as they were; the
    // creation time stays too, so the copy keeps that version's place in time.
    f.id = mergedCopyId(versionB.id(), recordTimeMs(versionB.updatedAt()));
    f.versionVector = versionB.versionVector().tick(deviceId);
    return ChatMessage(std::move(f));
}

ChatMessage settledVersion(
    const ChatMessage& chosen, const VectorClock& seen, const QString& deviceId, const QDateTime& at)
{
    // Merge first, then tick: with chosen {A:2}, seen {A:2, B:3} and device A the row gets {A:3,
    // B:3}, which is newer than either side, so MessageMerger skips both when they arrive again.
    return chosen.copyWith({
        .updatedAt = at,
        .deviceId = deviceId,
        .versionVector = chosen.versionVector().merge(seen).tick(deviceId),
    });
}

} // namespace MessageConflicts
