#include "data/store/attached_message_merge.h"

#include "core/database_error.h"
#include "core/prepared_statement.h"
#include "core/sql_executor.h"
#include "data/models/arriving_counters.h"
#include "data/models/chat_message.h"
#include "data/models/record_format_error.h"
#include "data/store/message_merger.h"
#include "data/store/row_reading.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QSet>

namespace {

// The snapshot's columns, in the order of the merger's statement parameters, then the live row.
enum Column {
    kId,
    kConversation,
    kRole,
    kContent,
    kAttachments,
    kCreated,
    kUpdated,
    kDevice,
    kDeleted,
    kPinned,
    kVector,
    kSpeakerName,
    kSpeakerId,
    kLiveVector,
    kLiveConversation,
    kLiveCreated,
    kPlain,
    // Dated past the bound the times are held to: merged after the rest, in time order.
    kPastBound,
};

const QStringList& messageColumns()
{
    static const QStringList columns { "id", "conversation_id", "role", "content", "attachments",
        "created_at", "updated_at", "device_id", "deleted", "pinned", "version_vector", "speaker_name",
        "speaker_id" };
    return columns;
}

QString quotedSchema(const QString& schema)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plainName.match(schema).hasMatch())
        throw DatabaseError(QStringLiteral("invalid database alias"));
    return SqlExecutor::quoteIdentifier(schema);
}

// Rows whose values ChatMessage reads back and writes out unchanged: the common form of every
// message without attachments. Anything else (reals for integers, flags other than 0 and 1,
// missing times, attachments) takes the reader's way, which decides what it means.
QString plainRowTest()
{
    // Years 1 to 9999: every such millisecond survives the round trip through a date.
    const QString time
        = QStringLiteral("(typeof(s.%1) = 'integer' AND s.%1 BETWEEN -62135596800000 AND 253402300799999)");
    return QStringLiteral("(typeof(s.conversation_id) = 'text' AND s.role IN ('user', 'assistant', 'system') "
                          "AND typeof(s.content) = 'text' AND s.attachments = '[]' AND ")
        + time.arg(QStringLiteral("created_at")) + QStringLiteral(" AND ")
        + time.arg(QStringLiteral("updated_at"))
        + QStringLiteral(" AND typeof(s.device_id) = 'text' "
                         "AND typeof(s.deleted) = 'integer' AND s.deleted IN (0, 1) "
                         "AND typeof(s.pinned) = 'integer' AND s.pinned IN (0, 1) "
                         "AND typeof(s.version_vector) = 'text' "
                         "AND (s.speaker_name IS NULL OR typeof(s.speaker_name) = 'text') "
                         "AND (s.speaker_id IS NULL OR typeof(s.speaker_id) = 'text'))");
}

QString sliceSql(const QString& schema, bool first)
{
    QStringList selected;
    for (const QString& column : messageColumns())
        selected << QStringLiteral("s.") + column;
    return QStringLiteral("SELECT ") + selected.join(QStringLiteral(", "))
        + QStringLiteral(", m.version_vector, m.conversation_id, m.created_at, ") + plainRowTest()
        + QStringLiteral(", (typeof(s.created_at) IN ('integer', 'real') AND s.created_at > ?3)")
        + QStringLiteral(" FROM ") + quotedSchema(schema)
        + QStringLiteral(".chat_messages AS s LEFT JOIN main.chat_messages AS m ON m.id = s.id WHERE s.id ")
        + (first ? QStringLiteral(">= ?1") : QStringLiteral("> ?1"))
        + QStringLiteral(" ORDER BY s.id LIMIT ?2");
}

// Text that QString reads and writes back byte for byte.
bool exactText(const PreparedStatement& row, int column)
{
    return row.isNull(column) || QByteArrayView(row.bytesAt(column)).isValidUtf8();
}

class SliceMerge {
public:
    SliceMerge(SqlExecutor& sql, const QString& schema, const QDateTime& now, const QString& deviceId,
        qint64 heldToMs, AttachedMessageMerge::Slice& slice)
        : sql_(sql)
        , schema_(schema)
        , merger_(sql, now, heldToMs)
        , heldToMs_(heldToMs)
        , slice_(slice)
        , arriving_(deviceId)
    {
    }

    // Takes this device's counter past its entries in the rows merged so far.
    void raiseCounter() { arriving_.raise(); }

    // Merges the row `rows` stands on; one dated past the bound waits for mergeHeldSlice.
    void mergeRow(const PreparedStatement& rows)
    {
        if (rows.int64At(kPastBound) == 1)
            return;
        const bool plain = rows.int64At(kPlain) == 1 && exactText(rows, kId) && exactText(rows, kConversation)
            && exactText(rows, kContent) && exactText(rows, kDevice) && exactText(rows, kSpeakerName)
            && exactText(rows, kSpeakerId);
        std::optional<VectorClock> incoming;
        if (plain) {
            try {
                incoming = VectorClock::parse(rows.textAt(kVector));
            } catch (const std::exception&) {
                // The reader reports it, with the row's id, below.
            }
        }
        if (!incoming) {
            mergeRead(rows);
            return;
        }
        // A row whose entry of this device had to be held is no longer the snapshot's text.
        bool held = false;
        if (std::optional<VectorClock> heldClock = arriving_.held(*incoming)) {
            incoming = std::move(heldClock);
            held = true;
        }

        if (rows.isNull(kLiveVector)) {
            PreparedStatement& insert = merger_.insertStatement();
            bindSnapshotRow(insert, rows, *incoming);
            insert.run();
            noteChange(rows.textAt(kConversation));
            ++slice_.merged;
            return;
        }
        // The same vector text is the same version: nothing to write.
        if (!held && rows.bytesAt(kLiveVector) == rows.bytesAt(kVector)) {
            ++slice_.duplicates;
            return;
        }
        VectorClock stored;
        try {
            stored = VectorClock::parse(rows.textAt(kLiveVector));
        } catch (const RecordFormatError& e) {
            leaveUnreadable(rows.textAt(kId), e);
            return;
        }
        const ClockRelation relation = incoming->compare(stored);
        if (relation == ClockRelation::before || relation == ClockRelation::equal) {
            ++slice_.duplicates;
            return;
        }
        if (relation == ClockRelation::after && !merger_.hasOpenConflict(rows.textAt(kId))) {
            const bool keysChanged = rows.bytesAt(kLiveConversation) != rows.bytesAt(kConversation)
                || !rows.isInteger(kLiveCreated) || rows.int64At(kLiveCreated) != rows.int64At(kCreated);
            PreparedStatement& update = merger_.updateStatement(keysChanged);
            bindSnapshotRow(update, rows, *incoming);
            update.run();
            noteChange(rows.textAt(kConversation));
            ++slice_.merged;
            return;
        }
        mergeRead(rows);
    }

private:
    void bindSnapshotRow(
        PreparedStatement& statement, const PreparedStatement& rows, const VectorClock& clock)
    {
        for (int column = kId; column <= kSpeakerId; ++column) {
            if (column == kVector)
                statement.bind(column + 1, clock.serialize());
            else if (column == kUpdated && rows.int64At(kUpdated) > heldToMs_)
                statement.bind(column + 1, heldToMs_);
            else
                statement.bindColumn(column + 1, rows, column);
        }
    }

public:
    // The whole row of `id` through ChatMessage's reader and the full merge. A row the reader
    // rejects is left out and counted: one bad row from elsewhere must not keep the rest of the
    // snapshot, and with it the deletion log's replay, from this device.
    void mergeRead(const QString& id)
    {
        if (!whole_)
            whole_.emplace(sql_,
                QStringLiteral("SELECT * FROM ") + quotedSchema(schema_)
                    + QStringLiteral(".chat_messages WHERE id = ?1"));
        whole_->bind(1, id);
        bool found = false;
        SqlRow row;
        try {
            found = whole_->step();
            if (found)
                row = whole_->row();
        } catch (...) {
            whole_->reset();
            throw;
        }
        whole_->reset();
        if (!found)
            throw DatabaseError(QStringLiteral("snapshot row vanished while merging"));
        std::optional<ChatMessage> message
            = RowReading::convertRow<ChatMessage>(row, &ChatMessage::fromRow, "chat_messages", "id");
        if (!message) {
            ++slice_.unreadableIncoming;
            return;
        }
        if (std::optional<VectorClock> heldClock = arriving_.held(message->versionVector()))
            message = message->copyWith({ .versionVector = std::move(*heldClock) });
        MessageMerger::Outcome outcome;
        try {
            outcome = merger_.merge(*message);
        } catch (const RecordFormatError& e) {
            leaveUnreadable(message->id(), e);
            return;
        }
        if (!outcome.result.conflicts().isEmpty())
            slice_.conflicts += int(outcome.result.conflicts().size());
        else if (outcome.result.inserted() || outcome.result.updated())
            ++slice_.merged;
        else
            ++slice_.duplicates;
        if (outcome.messageChanged)
            noteChange(message->conversationId());
        slice_.conflictChanged = slice_.conflictChanged || outcome.conflictChanged;
    }

private:
    void mergeRead(const PreparedStatement& rows) { mergeRead(rows.textAt(kId)); }

    // A live row that cannot be compared stays as it is, and so does the arriving version.
    void leaveUnreadable(const QString& id, const RecordFormatError& e)
    {
        RowReading::warnSkipped("chat_messages", SqlRow { { QStringLiteral("id"), id } }, "id", e.what());
        ++slice_.unreadableStored;
        ++slice_.duplicates;
    }

    void noteChange(const QString& conversationId)
    {
        if (seen_.contains(conversationId))
            return;
        seen_.insert(conversationId);
        slice_.changedConversations.append(conversationId);
    }

    SqlExecutor& sql_;
    QString schema_;
    MessageMerger merger_;
    qint64 heldToMs_;
    AttachedMessageMerge::Slice& slice_;
    std::optional<PreparedStatement> whole_;
    QSet<QString> seen_;
    ArrivingCounters arriving_;
};

} // namespace

bool AttachedMessageMerge::fits(SqlExecutor& sql, const QString& schema)
{
    quotedSchema(schema);
    QSet<QString> present;
    PreparedStatement columns(sql, QStringLiteral("SELECT name FROM pragma_table_info('chat_messages', ?1)"));
    columns.bind(1, schema);
    while (columns.step())
        present.insert(columns.textAt(0));
    for (const QString& column : messageColumns()) {
        if (!present.contains(column))
            return false;
    }
    PreparedStatement unique(sql,
        QStringLiteral("SELECT 1 FROM pragma_index_list('chat_messages', ?1) AS l WHERE l.\"unique\" = 1 "
                       "AND l.partial = 0 AND (SELECT count(*) FROM pragma_index_info(l.name, ?1)) = 1 "
                       "AND (SELECT name FROM pragma_index_info(l.name, ?1)) = 'id'"));
    unique.bind(1, schema);
    if (!unique.step())
        return false;
    PreparedStatement otherIds(sql,
        QStringLiteral("SELECT 1 FROM ") + quotedSchema(schema)
            + QStringLiteral(".chat_messages WHERE typeof(id) <> 'text' LIMIT 1"));
    return !otherIds.step();
}

namespace {

AttachedMessageMerge::Slice mergeWithinBound(SqlExecutor& sql, const QString& schema,
    const std::optional<QByteArray>& after, int limit, const QDateTime& now, qint64 heldToMs,
    const QString& deviceId)
{
    AttachedMessageMerge::Slice slice;
    PreparedStatement rows(sql, sliceSql(schema, !after));
    rows.bindText(1, after.value_or(QByteArray("")));
    rows.bind(2, qint64(limit));
    rows.bind(3, heldToMs);
    SliceMerge merge(sql, schema, now, deviceId, heldToMs, slice);
    while (rows.step()) {
        ++slice.rows;
        slice.next.afterId = rows.bytesAt(kId);
        merge.mergeRow(rows);
    }
    merge.raiseCounter();
    return slice;
}

AttachedMessageMerge::Slice mergePastBound(SqlExecutor& sql, const QString& schema,
    const AttachedMessageMerge::Cursor& from, int limit, const QDateTime& now, qint64 heldToMs,
    const QString& deviceId)
{
    AttachedMessageMerge::Slice slice;
    slice.next.pastBound = true;
    // In the order of the times they brought, each placed after the one before it. No index
    // serves this order; such rows are few.
    const SqlRows rows = sql.rawQuery(QStringLiteral("SELECT id, created_at FROM ") + quotedSchema(schema)
            + QStringLiteral(".chat_messages WHERE typeof(created_at) IN ('integer', 'real') AND "
                             "created_at > ?1 AND (?2 IS NULL OR created_at > ?2 OR (created_at = ?2 AND "
                             "id > ?3)) ORDER BY created_at, id LIMIT ?4"),
        { heldToMs, from.afterCreatedAt, from.afterHeldId, qint64(limit) });
    SliceMerge merge(sql, schema, now, deviceId, heldToMs, slice);
    for (const SqlRow& row : rows) {
        ++slice.rows;
        slice.next.afterCreatedAt = row.value(QStringLiteral("created_at"));
        slice.next.afterHeldId = row.value(QStringLiteral("id")).toString();
        merge.mergeRead(slice.next.afterHeldId);
    }
    merge.raiseCounter();
    return slice;
}

} // namespace

AttachedMessageMerge::Slice AttachedMessageMerge::mergeSlice(SqlExecutor& sql, const QString& schema,
    const Cursor& from, int limit, const QDateTime& now, qint64 heldToMs, const QString& deviceId)
{
    if (from.pastBound)
        return mergePastBound(sql, schema, from, limit, now, heldToMs, deviceId);
    return mergeWithinBound(sql, schema, from.afterId, limit, now, heldToMs, deviceId);
}
