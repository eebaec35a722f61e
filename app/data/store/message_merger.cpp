#include "data/store/message_merger.h"

#include "core/sql_executor.h"
#include "data/models/record_reader.h"
#include "data/store/message_conflicts.h"
#include "data/store/message_times.h"
#include "data/store/outside_stamps.h"

namespace {

const QString kConflicts = QStringLiteral("conflict_records");

const QString kColumns
    = QStringLiteral("id, conversation_id, role, content, attachments, created_at, updated_at, "
                     "device_id, deleted, pinned, version_vector, speaker_name, speaker_id");

// A message stored here keeps its creation time while it stays in its conversation: that time is
// its place in the list this device's user saw, and this device may have placed it anew (a
// question written here after it under a clock set back, a time held to the bound). Another
// device's version carries the time it was given there, and taking it would move the message
// past what was written here after it. The stored time goes only where it is no number.
QString updateSql(bool keysChanged)
{
    return QStringLiteral("UPDATE chat_messages SET ")
        + (keysChanged ? QStringLiteral("conversation_id = ?2, created_at = CASE WHEN conversation_id IS ?2 "
                                        "AND typeof(created_at) IN ('integer', 'real') THEN created_at "
                                        "ELSE ?6 END, ")
                       : QString())
        + QStringLiteral("role = ?3, content = ?4, attachments = ?5, updated_at = ?7, device_id = ?8, "
                         "deleted = ?9, pinned = ?10, version_vector = ?11, "
                         "speaker_name = COALESCE(?12, speaker_name), speaker_id = COALESCE(?13, speaker_id) "
                         "WHERE id = ?1");
}

} // namespace

MessageMerger::MessageMerger(SqlExecutor& sql, QDateTime now, std::optional<qint64> heldToMs)
    : sql_(sql)
    , now_(std::move(now))
    , heldToMs_(heldToMs)
{
}

qint64 MessageMerger::heldToMs()
{
    if (!heldToMs_)
        heldToMs_ = OutsideStamps::mergeBound(sql_, recordTimeMs(now_));
    return *heldToMs_;
}

MessageMerger::~MessageMerger() = default;

PreparedStatement& MessageMerger::insertStatement()
{
    withoutUserInput_.clear();
    return insertRow();
}

PreparedStatement& MessageMerger::updateStatement(bool keysChanged)
{
    withoutUserInput_.clear();
    return updateRow(keysChanged);
}

PreparedStatement& MessageMerger::insertRow()
{
    if (!insert_)
        insert_.emplace(sql_,
            QStringLiteral("INSERT INTO chat_messages (") + kColumns
                + QStringLiteral(") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
    return *insert_;
}

PreparedStatement& MessageMerger::updateRow(bool keysChanged)
{
    std::optional<PreparedStatement>& statement = keysChanged ? updateAll_ : updateBody_;
    if (!statement)
        statement.emplace(sql_, updateSql(keysChanged));
    return *statement;
}

bool MessageMerger::hasOpenConflict(const QString& messageId)
{
    if (!openConflicts_) {
        openConflicts_.emplace();
        PreparedStatement ids(sql_, QStringLiteral("SELECT message_id FROM conflict_records"));
        while (ids.step())
            openConflicts_->insert(ids.textAt(0));
    }
    return openConflicts_->contains(messageId);
}

void MessageMerger::bindMessage(PreparedStatement& statement, const ChatMessage& message)
{
    // The values of the message's row map (ChatMessage::toRow), without building the map.
    static const QString noAttachments = ChatMessage::attachmentsText({});
    statement.bind(1, message.id());
    statement.bind(2, message.conversationId());
    statement.bind(3, MessageRoleX::wireName(message.role()));
    statement.bind(4, message.content());
    statement.bind(5,
        message.attachments().isEmpty() ? noAttachments
                                        : ChatMessage::attachmentsText(message.attachments()));
    statement.bind(6, recordTimeMs(message.createdAt()));
    statement.bind(7, recordTimeMs(message.updatedAt()));
    statement.bind(8, message.deviceId());
    statement.bind(9, qint64(message.deleted() ? 1 : 0));
    statement.bind(10, qint64(message.pinned() ? 1 : 0));
    statement.bind(11, message.versionVector().serialize());
    if (message.speakerName())
        statement.bind(12, *message.speakerName());
    else
        statement.bindNull(12);
    if (message.speakerId())
        statement.bind(13, *message.speakerId());
    else
        statement.bindNull(13);
}

std::optional<MessageMerger::Head> MessageMerger::readHead(const QString& id)
{
    if (!head_)
        head_.emplace(sql_,
            QStringLiteral(
                "SELECT version_vector, conversation_id, created_at FROM chat_messages WHERE id = ?1"));
    head_->bind(1, id);
    std::optional<Head> head;
    if (head_->step()) {
        head.emplace();
        head->versionVector = head_->textAt(0);
        head->conversationId = head_->textAt(1);
        if (head_->isInteger(2))
            head->createdAt = head_->int64At(2);
    }
    head_->reset();
    return head;
}

void MessageMerger::writeRow(const ChatMessage& message, const Head& head)
{
    const bool keysChanged = head.conversationId != message.conversationId()
        || head.createdAt != recordTimeMs(message.createdAt());
    PreparedStatement& update = updateRow(keysChanged);
    bindMessage(update, message);
    update.run();
    noteWritten(message);
}

void MessageMerger::noteWritten(const ChatMessage& message)
{
    if (message.role() == MessageRole::user)
        withoutUserInput_.remove(message.conversationId());
}

std::optional<QString> MessageMerger::lastUserInput(const ChatMessage& message)
{
    const QString& conversationId = message.conversationId();
    if (message.role() != MessageRole::user) {
        if (withoutUserInput_.contains(conversationId))
            return std::nullopt;
        // Cheap where the conversation has a user message near its start (nearly always); a
        // conversation without one is walked through once and then known.
        if (!MessageConflicts::hasUserInput(sql_, conversationId)) {
            withoutUserInput_.insert(conversationId);
            return std::nullopt;
        }
    }
    return MessageConflicts::findLastUserInput(sql_, message);
}

MessageMerger::Outcome MessageMerger::merge(const ChatMessage& arriving)
{
    const std::optional<Head> head = readHead(arriving.id());
    // Within now plus the skew nothing is held, and the bound past it need not be looked for.
    const qint64 nearMs = OutsideStamps::boundAfter(recordTimeMs(now_));
    const bool near
        = recordTimeMs(arriving.createdAt()) <= nearMs && recordTimeMs(arriving.updatedAt()) <= nearMs;
    const ChatMessage incoming = near ? arriving
                                      : MessageTimes::arrived(sql_, arriving, recordTimeMs(now_), heldToMs(),
                                          head ? head->createdAt : std::nullopt);
    if (!head) {
        PreparedStatement& insert = insertRow();
        bindMessage(insert, incoming);
        insert.run();
        noteWritten(incoming);
        return { MergeResult::insertedResult(), true, false };
    }
    // A stored row that cannot be read cannot be compared either: the error reaches the
    // caller and the row stays as it is.
    const VectorClock storedClock = VectorClock::parse(head->versionVector);
    const ClockRelation relation = incoming.versionVector().compare(storedClock);
    if (relation == ClockRelation::before || relation == ClockRelation::equal)
        return { MergeResult::skippedResult(), false, false };
    if (relation == ClockRelation::after && !hasOpenConflict(incoming.id())) {
        writeRow(incoming, *head);
        return { MergeResult::updatedResult(), true, false };
    }
    return mergeWithOpenConflictOrConcurrent(incoming, *head, relation);
}

MessageMerger::Outcome MessageMerger::mergeWithOpenConflictOrConcurrent(
    const ChatMessage& incoming, const Head& head, ClockRelation relation)
{
    const QVariantList key { incoming.id() };
    // The conflict open on this message, if any, and how the incoming version stands to the
    // version filed against the row.
    std::optional<ConflictRecord> open;
    if (hasOpenConflict(incoming.id()))
        open = MessageConflicts::readConflictById(sql_, incoming.id());
    const std::optional<ClockRelation> toFiled = open
        ? std::optional(incoming.versionVector().compare(open->versionB().versionVector()))
        : std::nullopt;
    const auto readStored = [this, &key]() {
        const SqlRows rows = sql_.rawQuery(QStringLiteral("SELECT * FROM chat_messages WHERE id = ?"), key);
        return ChatMessage::fromRow(rows.first());
    };
    // A version that has seen the filed one and says what the row says: the other side took
    // this side's text, so nothing is left to choose. The row takes it and the conflict goes.
    const auto settledElsewhere = [&](const ChatMessage& taken) {
        writeRow(taken, head);
        sql_.remove(kConflicts, QStringLiteral("message_id = ?"), key);
        return Outcome { MergeResult::updatedResult(), true, true };
    };

    if (relation == ClockRelation::after) {
        // While the user has not settled a conflict, a newer version of the incoming side
        // replaces that side and the row keeps the version the user sees. A newer version of
        // the row's own side (a pin made here meanwhile) changes the row instead: put in the
        // incoming side's place it would drop the other device's version unseen.
        if (open && toFiled == ClockRelation::after) {
            const ChatMessage stored = readStored();
            if (MessageConflicts::samePayload(stored, incoming))
                return settledElsewhere(incoming);
            const ConflictRecord refreshed = open->withVersionB(incoming, lastUserInput(incoming));
            sql_.update(kConflicts, refreshed.toRow(), QStringLiteral("message_id = ?"), key);
            return { MergeResult::conflict(refreshed), false, true };
        }
        writeRow(incoming, head);
        return { MergeResult::updatedResult(), true, false };
    }

    // A version concurrent with the row while a conflict is open. The filed version again
    // (from the same device or through a third), or one older than it, changes nothing: filing
    // it anew would count one concurrent edit as a new conflict on every sync. A third version
    // that is neither older nor newer than the filed one waits until the user has settled this
    // conflict (then it meets a row that has seen both and is filed on its own); swapping it
    // in would make the two take turns as the filed version at every sync.
    const ChatMessage stored = readStored();
    const bool waits = open && toFiled != ClockRelation::after;
    if (waits && !MessageConflicts::samePayload(stored, incoming))
        return { MergeResult::skippedResult(), false, false };
    if (MessageConflicts::samePayload(stored, incoming)) {
        const QDateTime updatedAt
            = incoming.updatedAt() > stored.updatedAt() ? incoming.updatedAt() : stored.updatedAt();
        const ChatMessage merged = stored.copyWith({
            .updatedAt = updatedAt,
            .versionVector = stored.versionVector().merge(incoming.versionVector()),
        });
        // Saying what the row says, it only adds its counters; when it has also seen the
        // filed version, the conflict is over.
        if (open && !waits)
            return settledElsewhere(merged);
        writeRow(merged, head);
        return { MergeResult::updatedResult(), true, false };
    }

    // Both sides carry the message's id; where they also stand at the same place in the same
    // conversation, the last user input before them is the same row, and one look-up (a walk
    // back through the conversation) serves both.
    const std::optional<QString> storedInput = lastUserInput(stored);
    const bool samePlace = stored.role() != MessageRole::user && incoming.role() != MessageRole::user
        && stored.conversationId() == incoming.conversationId()
        && recordTimeMs(stored.createdAt()) == recordTimeMs(incoming.createdAt());
    const ConflictRecord record(incoming.id(), incoming.conversationId(), stored, incoming, now_, storedInput,
        samePlace ? storedInput : lastUserInput(incoming), ConflictStatus::pending);
    sql_.insert(kConflicts, record.toRow(), ConflictAlgorithm::replace);
    hasOpenConflict(incoming.id());
    openConflicts_->insert(incoming.id());
    return { MergeResult::conflict(record), false, true };
}
