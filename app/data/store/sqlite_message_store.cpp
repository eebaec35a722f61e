#include "data/store/sqlite_message_store.h"

#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/arriving_counters.h"
#include "data/models/device_counter.h"
#include "data/models/record_reader.h"
#include "data/store/attached_message_merge.h"
#include "data/store/conflict_table_changes.h"
#include "data/store/conversation_sight.h"
#include "data/store/message_conflicts.h"
#include "data/store/message_merger.h"
#include "data/store/message_times.h"
#include "data/store/outside_stamps.h"
#include "data/store/own_counter_start.h"
#include "data/store/recorded_removal.h"
#include "data/store/row_reading.h"
#include "data/store/store_schema.h"
#include "data/store/table_follow.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

const QString kMessages = QStringLiteral("chat_messages");
const QString kConflicts = QStringLiteral("conflict_records");
constexpr int kSearchLimit = 200;

ChatMessage messageFromRow(const SqlRow& row)
{
    return ChatMessage::fromRow(row);
}

ConflictRecord conflictFromRow(const SqlRow& row)
{
    return ConflictRecord::fromRow(row);
}

QList<ChatMessage> toMessages(const SqlRows& rows)
{
    return RowReading::convertRows<ChatMessage>(rows, &messageFromRow, "chat_messages", "id");
}

QList<ConflictRecord> toConflicts(const SqlRows& rows)
{
    return RowReading::convertRows<ConflictRecord>(rows, &conflictFromRow, "conflict_records", "message_id");
}

// A local change by `deviceId` at `at`: the vector ticked once. The time comes from the UI
// thread so that jobs on the worker never consult the clock.
ChatMessage touchedAt(const ChatMessage& message, const QString& deviceId, const QDateTime& at, bool deleted)
{
    return message.copyWith({
        .updatedAt = at,
        .deviceId = deviceId,
        .deleted = deleted,
        .versionVector = message.versionVector().tick(deviceId),
    });
}

// A message this device writes anew comes after everything its conversation holds (its clock may
// be behind what is there: set back, or behind another device's), so that the list and a recall
// of "this message and every later one" keep the order it was written in; it is dated no later
// than now plus the allowed skew, whatever the conversation holds.
ChatMessage afterItsConversation(
    SqlExecutor& sql, const ChatMessage& message, const QString& deviceId, const QDateTime& now)
{
    if (message.deviceId() != deviceId)
        return message;
    const QVariantList args { message.id() };
    if (!sql.rawQuery(QStringLiteral("SELECT 1 FROM chat_messages WHERE id = ?"), args).isEmpty())
        return message;
    return MessageTimes::placedAnew(sql, message, OutsideStamps::boundAfter(now.toMSecsSinceEpoch()));
}

// `message` as it may be stored, this device's entry held to what its counter allows: the same
// message for every row but one from elsewhere that claims more than this device could write.
ChatMessage heldArrival(ArrivingCounters& arriving, const ChatMessage& message)
{
    if (std::optional<VectorClock> held = arriving.held(message.versionVector()))
        return message.copyWith({ .versionVector = std::move(*held) });
    return message;
}

void updateMessageRow(SqlExecutor& sql, const ChatMessage& message)
{
    sql.update(kMessages, message.toRow(), QStringLiteral("id = ?"), { message.id() });
}

// Marks the row deleted by `deviceId` at `atMs` through the four columns such a change touches,
// without reading or writing the rest of it again: a recall of thousands of messages would
// otherwise rebuild every row. False, and nothing written, when its vector cannot be read (such
// a row is passed by, as readers pass it by).
bool markDeleted(
    SqlExecutor& sql, const QString& id, const QVariant& vectorText, const QString& deviceId, qint64 atMs)
{
    VectorClock clock;
    try {
        clock = VectorClock::parse(vectorText.toString());
    } catch (const RecordFormatError&) {
        return false;
    }
    sql.execute(QStringLiteral("UPDATE chat_messages SET updated_at = ?, device_id = ?, deleted = 1, "
                               "version_vector = ? WHERE id = ?"),
        { atMs, deviceId, clock.tick(deviceId).serialize(), id });
    return true;
}

// Whether a deletion that saw `seen` may take the stored version `vectorText`; an unreadable
// vector is never taken (readers pass such a row by).
bool covered(const SeenWrites& seen, const QVariant& vectorText)
{
    try {
        return seen.covers(VectorClock::parse(vectorText.toString()));
    } catch (const RecordFormatError&) {
        return false;
    }
}

struct MergeBatch {
    QList<MergeResult> results;
    QStringList changedConversations; // distinct, in order of first change
    bool conflictChanged = false;
    int unreadable = 0; // incoming messages whose stored row could not be read
};

struct RetractOutcome {
    bool found = false;
    QStringList deletedIds;
    // The deleted version of each, in the order of deletedIds.
    QList<VectorClock> deletedVectors;
};

struct Resolution {
    int resolved = 0;
    QStringList conversations; // distinct, in order of first appearance
};

// Calls `use` with "?,?,…" and the bound ids for each slice of `ids`, in slices well below
// SQLite's limit on bound parameters.
template <class Use> void inSlicesOfIds(const QStringList& ids, Use&& use)
{
    constexpr qsizetype kSlice = 500;
    for (qsizetype start = 0; start < ids.size(); start += kSlice) {
        const QStringList slice = ids.mid(start, kSlice);
        QStringList marks;
        QVariantList args;
        for (const QString& id : slice) {
            marks.append(QStringLiteral("?"));
            args.append(id);
        }
        use(marks.join(QLatin1Char(',')), args);
    }
}

} // namespace

QCoro::Task<std::shared_ptr<SqliteMessageStore>> SqliteMessageStore::open(
    std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId, Options options)
{
    // This device's counter, before any write of it. Both it and the log are taken before the
    // wait: whoever owns the log may be gone when the job comes back, and then so is the log.
    const OwnCounterStart counting(deviceId, options.counterFile, db->path(), deletionLog);
    const QPointer<KillerFileStore> log = deletionLog;
    auto job = db->transaction([counting](SqlExecutor& sql) {
        StoreSchema::ensureMessageTables(sql);
        counting.countInJob(sql);
    });
    co_await std::move(job);
    std::shared_ptr<SqliteMessageStore> store(
        new SqliteMessageStore(std::move(db), log.data(), std::move(deviceId), options));
    co_return store;
}

QCoro::Task<std::shared_ptr<SqliteMessageStore>> SqliteMessageStore::open(
    std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId)
{
    return open(std::move(db), deletionLog, std::move(deviceId), Options {});
}

SqliteMessageStore::SqliteMessageStore(
    std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId, Options options)
    : db_(std::move(db))
    , deletionLog_(deletionLog)
    , deviceId_(std::move(deviceId))
    , options_(options)
{
    connect(&ConflictTableChanges::instance(), &ConflictTableChanges::changed, this,
        [this](const Database* changedDb) {
            if (changedDb == db_.get())
                announceConflicts();
        });
}

SqliteMessageStore::~SqliteMessageStore()
{
    dispose();
}

void SqliteMessageStore::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    Q_EMIT closed();
}

void SqliteMessageStore::announceMessages(const QString& conversationId)
{
    if (!disposed_)
        Q_EMIT messagesChanged(conversationId);
}

void SqliteMessageStore::announceConflicts()
{
    if (!disposed_)
        Q_EMIT conflictsChanged();
}

std::shared_ptr<TombstoneHandoff> SqliteMessageStore::handoff() const
{
    return deletionLog_ ? deletionLog_->handoff() : nullptr;
}

QCoro::Task<void> SqliteMessageStore::recordTombstones(std::vector<KillerRecord> records)
{
    if (!deletionLog_ || records.empty())
        co_return;
    // The messages stay deleted either way; a tombstone that cannot be saved only means a peer
    // may offer them again.
    try {
        auto record = deletionLog_->recordAll(std::move(records));
        co_await std::move(record);
    } catch (const std::exception& e) {
        qWarning() << "Could not record the deletion of messages:" << e.what();
    }
}

QCoro::Task<void> SqliteMessageStore::recordTombstones(std::vector<HeldTombstones::Held> held)
{
    if (!deletionLog_ || held.empty())
        co_return;
    try {
        auto record = deletionLog_->recordHeld(std::move(held));
        co_await std::move(record);
    } catch (const std::exception& e) {
        qWarning() << "Could not record the deletion of messages:" << e.what();
    }
}

QCoro::Task<MergeResult> SqliteMessageStore::insertOrMerge(ChatMessage incoming)
{
    const QDateTime now = Clock::instance().nowUtc();
    auto job = db_->transaction([incoming, now, deviceId = deviceId_](SqlExecutor& sql) {
        ArrivingCounters arriving(deviceId);
        MessageMerger::Outcome outcome = MessageMerger(sql, now).merge(
            heldArrival(arriving, afterItsConversation(sql, incoming, deviceId, now)));
        arriving.raise();
        return outcome;
    });
    const MessageMerger::Outcome outcome = co_await std::move(job);
    if (outcome.messageChanged)
        announceMessages(incoming.conversationId());
    if (outcome.conflictChanged)
        announceConflicts();
    MergeResult result = outcome.result;
    co_return result;
}

QCoro::Task<QList<MergeResult>> SqliteMessageStore::insertOrMergeAll(QList<ChatMessage> incoming)
{
    if (incoming.isEmpty())
        co_return QList<MergeResult> {};
    const QDateTime now = Clock::instance().nowUtc();
    auto job = db_->transaction([incoming, now, deviceId = deviceId_](SqlExecutor& sql) {
        MergeBatch batch;
        batch.results = QList<MergeResult>(incoming.size(), MergeResult::skippedResult());
        QSet<QString> seen;
        MessageMerger merger(sql, now);
        ArrivingCounters arriving(deviceId);
        // Messages dated past the bound go last, by the times they brought, each placed after the
        // one before it.
        const qint64 nearMs = OutsideStamps::boundAfter(now.toMSecsSinceEpoch());
        const bool anyFar = std::any_of(incoming.cbegin(), incoming.cend(),
            [nearMs](const ChatMessage& m) { return MessageTimes::pastBound(m, nearMs); });
        QList<qsizetype> order;
        if (anyFar) {
            order = MessageTimes::storingOrder(incoming, merger.heldToMs());
        } else {
            order.reserve(incoming.size());
            for (qsizetype i = 0; i < incoming.size(); ++i)
                order.append(i);
        }
        for (const qsizetype i : std::as_const(order)) {
            const ChatMessage& message = incoming[i];
            MessageMerger::Outcome outcome;
            try {
                outcome = merger.merge(heldArrival(arriving, message));
            } catch (const RecordFormatError& e) {
                // A damaged stored row cannot be compared, and it fails before anything is
                // written: leave it and this message as they are, like the readers do, so that
                // one bad row does not roll back the whole chunk on every try.
                RowReading::warnSkipped(
                    "chat_messages", SqlRow { { QStringLiteral("id"), message.id() } }, "id", e.what());
                ++batch.unreadable;
                continue;
            }
            if (outcome.messageChanged && !seen.contains(message.conversationId())) {
                seen.insert(message.conversationId());
                batch.changedConversations.append(message.conversationId());
            }
            batch.conflictChanged = batch.conflictChanged || outcome.conflictChanged;
            batch.results[i] = std::move(outcome.result);
        }
        arriving.raise();
        return batch;
    });
    MergeBatch batch = co_await std::move(job);
    unreadableRowsSkipped_ += batch.unreadable;
    for (const QString& conversationId : std::as_const(batch.changedConversations))
        announceMessages(conversationId);
    if (batch.conflictChanged)
        announceConflicts();
    QList<MergeResult> results = std::move(batch.results);
    co_return results;
}

QCoro::Task<bool> SqliteMessageStore::mergeAttachedTable(QString schema, TableMerge* total)
{
    const QDateTime now = Clock::instance().nowUtc();
    // One bound for the whole table, found as the merge starts: the rows past it are merged last.
    auto checking = db_->run([schema, now](SqlExecutor& sql) -> std::optional<qint64> {
        if (!AttachedMessageMerge::fits(sql, schema))
            return std::nullopt;
        return OutsideStamps::mergeBound(sql, now.toMSecsSinceEpoch());
    });
    const std::optional<qint64> heldToMs = co_await std::move(checking);
    if (!heldToMs)
        co_return false;
    const int limit = std::max(1, options_.attachedSlice);
    for (const bool pastBound : { false, true }) {
        AttachedMessageMerge::Cursor from { .pastBound = pastBound };
        for (;;) {
            auto job = db_->transaction(
                [schema, from, now, limit, held = *heldToMs, deviceId = deviceId_](SqlExecutor& sql) {
                    return AttachedMessageMerge::mergeSlice(sql, schema, from, limit, now, held, deviceId);
                });
            const AttachedMessageMerge::Slice slice = co_await std::move(job);
            unreadableRowsSkipped_ += slice.unreadableStored;
            total->merged += slice.merged;
            total->duplicates += slice.duplicates;
            total->conflicts += slice.conflicts;
            total->unreadable += slice.unreadableIncoming;
            total->wrote = total->wrote || !slice.changedConversations.isEmpty() || slice.conflictChanged;
            for (const QString& conversationId : slice.changedConversations)
                announceMessages(conversationId);
            if (slice.conflictChanged)
                announceConflicts();
            if (slice.rows < limit)
                break;
            from = slice.next;
        }
    }
    co_return true;
}

QCoro::Task<QList<ChatMessage>> SqliteMessageStore::readMessages(
    std::shared_ptr<Database> db, QString conversationId, bool includeDeleted)
{
    auto job = db->run([conversationId, includeDeleted](SqlExecutor& sql) {
        QueryOptions options;
        options.where = includeDeleted ? QStringLiteral("conversation_id = ?")
                                       : QStringLiteral("conversation_id = ? AND deleted = 0");
        options.whereArgs = { conversationId };
        options.orderBy = QStringLiteral("created_at ASC, rowid ASC");
        return toMessages(sql.query(kMessages, options));
    });
    QList<ChatMessage> messages = co_await std::move(job);
    co_return messages;
}

QCoro::Task<QList<ChatMessage>> SqliteMessageStore::readAll(QString conversationId, bool includeDeleted)
{
    return readMessages(db_, std::move(conversationId), includeDeleted);
}

QCoro::Task<QList<ChatMessage>> SqliteMessageStore::readAllAcrossConversations()
{
    auto job = db_->run([](SqlExecutor& sql) {
        QueryOptions options;
        options.orderBy = QStringLiteral("created_at ASC, rowid ASC");
        return toMessages(sql.query(kMessages, options));
    });
    QList<ChatMessage> messages = co_await std::move(job);
    co_return messages;
}

QCoro::Task<QHash<QString, QList<ChatMessage>>> SqliteMessageStore::readAllOf(
    QStringList conversationIds, bool includeDeleted)
{
    // One job for all of them: an archive of a thousand sessions would otherwise wait for a
    // thousand turns of the worker and of the window's thread.
    auto job = db_->run([conversationIds, includeDeleted](SqlExecutor& sql) {
        QHash<QString, QList<ChatMessage>> byConversation;
        inSlicesOfIds(conversationIds, [&](const QString& marks, const QVariantList& args) {
            QueryOptions options;
            options.where = QStringLiteral("conversation_id IN (%1)").arg(marks)
                + (includeDeleted ? QString() : QStringLiteral(" AND deleted = 0"));
            options.whereArgs = args;
            options.orderBy = QStringLiteral("created_at ASC, rowid ASC");
            for (ChatMessage& message : toMessages(sql.query(kMessages, options)))
                byConversation[message.conversationId()].append(std::move(message));
        });
        return byConversation;
    });
    QHash<QString, QList<ChatMessage>> byConversation = co_await std::move(job);
    co_return byConversation;
}

QCoro::Task<QHash<QString, QString>> SqliteMessageStore::conversationIdsOf(QStringList messageIds)
{
    auto job = db_->run([messageIds](SqlExecutor& sql) {
        QHash<QString, QString> owners;
        inSlicesOfIds(messageIds, [&](const QString& marks, const QVariantList& args) {
            const SqlRows rows = sql.rawQuery(
                QStringLiteral("SELECT id, conversation_id FROM chat_messages WHERE id IN (%1)").arg(marks),
                args);
            for (const SqlRow& row : rows)
                owners.insert(row.value(QStringLiteral("id")).toString(),
                    row.value(QStringLiteral("conversation_id")).toString());
        });
        return owners;
    });
    QHash<QString, QString> owners = co_await std::move(job);
    co_return owners;
}

QCoro::Task<bool> SqliteMessageStore::deleteSingle(
    QString conversationId, QString messageId, QString deviceId)
{
    const QDateTime now = Clock::instance().nowUtc();
    using Deleted = std::pair<bool, std::vector<KillerRecord>>;
    auto job = removeRecorded<bool>(
        db_, handoff(), [conversationId, messageId, deviceId, now](SqlExecutor& sql) {
            QueryOptions options;
            options.where = QStringLiteral("id = ? AND conversation_id = ? AND deleted = 0");
            options.whereArgs = { messageId, conversationId };
            options.limit = 1;
            const SqlRows rows = sql.query(kMessages, options);
            if (rows.isEmpty())
                return Deleted { false, {} };
            const ChatMessage deletedRow = touchedAt(ChatMessage::fromRow(rows.first()), deviceId, now, true);
            updateMessageRow(sql, deletedRow);
            // The deleted version: the tombstone takes it and every version before it, nothing later.
            return Deleted { true,
                { KillerRecord::message(conversationId, messageId, now.toMSecsSinceEpoch(),
                    SeenWrites(deletedRow.versionVector(), std::nullopt)) } };
        });
    auto [deleted, tombstones] = co_await std::move(job);
    if (!deleted)
        co_return false;
    announceMessages(conversationId);
    auto recording = recordTombstones(std::move(tombstones));
    co_await std::move(recording);
    co_return true;
}

QCoro::Task<QList<bool>> SqliteMessageStore::deleteEach(QList<Tombstone> tombstones, QString deviceId)
{
    const qint64 nowMs = Clock::instance().nowMs();
    auto job = db_->transaction([tombstones, deviceId, nowMs](SqlExecutor& sql) {
        QList<bool> deleted;
        deleted.reserve(tombstones.size());
        // A conversation made (or imported) here after a message of that id was deleted
        // elsewhere holds another message under the same id: imports give a message the same id
        // each time, so the old tombstone would take the re-imported one. So does one a restore or
        // an import brought rows back into since. A tombstone without a time applies as it always
        // did.
        QHash<QString, qint64> createdAt;
        const auto createdHere = [&sql, &createdAt](const QString& conversationId) {
            const auto known = createdAt.constFind(conversationId);
            if (known != createdAt.constEnd())
                return *known;
            const SqlRows found = sql.rawQuery(
                QStringLiteral("SELECT max(created_at, coalesce(restored_at, 0)) FROM conversations "
                               "WHERE id = ? LIMIT 1"),
                { conversationId });
            const qint64 ms = found.isEmpty() ? 0 : found.first().first().toLongLong();
            createdAt.insert(conversationId, ms);
            return ms;
        };
        for (const Tombstone& t : tombstones) {
            // Without a sight, the time rule of older builds.
            if (!t.seen && t.deletedAtMs > 0 && createdHere(t.conversationId) > t.deletedAtMs) {
                deleted.append(false);
                continue;
            }
            const SqlRows rows
                = sql.rawQuery(QStringLiteral("SELECT version_vector FROM chat_messages "
                                              "WHERE id = ? AND conversation_id = ? AND deleted = 0 LIMIT 1"),
                    { t.messageId, t.conversationId });
            if (rows.isEmpty()) {
                deleted.append(false);
                continue;
            }
            const QVariant vector = rows.first().value(QStringLiteral("version_vector"));
            // A version written after the deletion (an edit, a restore, an import) stays.
            if (t.seen && !covered(*t.seen, vector)) {
                deleted.append(false);
                continue;
            }
            deleted.append(markDeleted(sql, t.messageId, vector, deviceId, nowMs));
        }
        return deleted;
    });
    const QList<bool> deleted = co_await std::move(job);

    QStringList changed;
    std::vector<KillerRecord> records;
    for (qsizetype i = 0; i < tombstones.size(); ++i) {
        if (!deleted[i])
            continue;
        const Tombstone& t = tombstones[i];
        if (!changed.contains(t.conversationId))
            changed.append(t.conversationId);
        records.push_back(KillerRecord::message(t.conversationId, t.messageId, t.deletedAtMs, t.seen));
    }
    for (const QString& conversationId : std::as_const(changed))
        announceMessages(conversationId);
    auto recording = recordTombstones(std::move(records));
    co_await std::move(recording);
    co_return deleted;
}

QCoro::Task<int> SqliteMessageStore::deleteCovered(QString conversationId, SeenWrites seen, QString deviceId)
{
    const qint64 nowMs = Clock::instance().nowMs();
    auto job = db_->transaction([conversationId, seen, deviceId, nowMs](SqlExecutor& sql) {
        int count = 0;
        const SqlRows rows = sql.rawQuery(
            QStringLiteral("SELECT m.id, m.version_vector, c.version_a, c.version_b FROM chat_messages m "
                           "LEFT JOIN conflict_records c ON c.message_id = m.id "
                           "WHERE m.conversation_id = ? AND m.deleted = 0"),
            { conversationId });
        bool conflictsGone = false;
        for (const SqlRow& row : rows) {
            const QVariant vector = row.value(QStringLiteral("version_vector"));
            const QVariant conflictA = row.value(QStringLiteral("version_a"));
            // A message in conflict goes only when both its versions were seen, and its conflict
            // with it.
            if (!ConversationSight::coversMessage(
                    seen, vector, conflictA, row.value(QStringLiteral("version_b"))))
                continue;
            const QString id = row.value(QStringLiteral("id")).toString();
            if (!markDeleted(sql, id, vector, deviceId, nowMs))
                continue;
            ++count;
            if (!conflictA.isNull() && sql.remove(kConflicts, QStringLiteral("message_id = ?"), { id }) > 0)
                conflictsGone = true;
        }
        return std::make_pair(count, conflictsGone);
    });
    const auto [count, conflictsGone] = co_await std::move(job);
    if (count > 0)
        announceMessages(conversationId);
    if (conflictsGone)
        announceConflicts();
    co_return count;
}

QCoro::Task<int> SqliteMessageStore::retractFrom(QString conversationId, QString messageId, QString deviceId)
{
    // One time for the whole recall: every row and every tombstone carries it.
    const QDateTime now = Clock::instance().nowUtc();
    const auto retract = [conversationId, messageId, deviceId, now](SqlExecutor& sql) {
        RetractOutcome outcome;
        const SqlRows found = sql.rawQuery(QStringLiteral("SELECT created_at, rowid AS r FROM chat_messages "
                                                          "WHERE id = ? AND conversation_id = ? LIMIT 1"),
            { messageId, conversationId });
        if (found.isEmpty())
            return outcome;
        outcome.found = true;

        // The message and what comes after it in the list's order: a later creation time, or
        // the same one stored after it.
        const QString after = QStringLiteral("conversation_id = ?1 AND (created_at > ?2 OR (created_at = ?2 "
                                             "AND rowid >= ?3)) AND deleted = 0");
        const QVariant at = found.first().value(QStringLiteral("created_at"));
        const QVariant stored = found.first().value(QStringLiteral("r"));
        QueryOptions from;
        from.columns = { QStringLiteral("id"), QStringLiteral("version_vector") };
        from.where = after;
        from.whereArgs = { conversationId, at, stored };
        from.orderBy = QStringLiteral("created_at ASC, rowid ASC");
        const SqlRows rows = sql.query(kMessages, from);
        // Messages imported together share their vector text, so one statement per distinct
        // vector marks them all: a recall of thousands of them is a handful of writes. A vector
        // only one message holds (each chat message has one of its own) is marked by its id,
        // which costs no walk over the rest of the conversation.
        QHash<QString, int> holders;
        for (const SqlRow& row : rows)
            ++holders[row.value(QStringLiteral("version_vector")).toString()];
        QHash<QString, std::optional<VectorClock>> marked;
        for (const SqlRow& row : rows) {
            const QString vector = row.value(QStringLiteral("version_vector")).toString();
            if (marked.contains(vector))
                continue;
            std::optional<VectorClock> ticked;
            try {
                ticked = VectorClock::parse(vector).tick(deviceId);
            } catch (const RecordFormatError&) {
                // passed by, as readers pass such a row by
            }
            marked.insert(vector, ticked);
            if (!ticked)
                continue;
            if (holders.value(vector) == 1) {
                sql.execute(
                    QStringLiteral("UPDATE chat_messages SET updated_at = ?, device_id = ?, deleted = 1, "
                                   "version_vector = ? WHERE id = ?"),
                    { recordTimeMs(now), deviceId, ticked->serialize(), row.value(QStringLiteral("id")) });
                continue;
            }
            sql.execute(
                QStringLiteral("UPDATE chat_messages SET updated_at = ?4, device_id = ?5, deleted = 1, "
                               "version_vector = ?6 WHERE ")
                    + after + QStringLiteral(" AND version_vector = ?7"),
                { conversationId, at, stored, recordTimeMs(now), deviceId, ticked->serialize(), vector });
        }
        for (const SqlRow& row : rows) {
            const std::optional<VectorClock> ticked
                = marked.value(row.value(QStringLiteral("version_vector")).toString());
            if (ticked) {
                outcome.deletedIds.append(row.value(QStringLiteral("id")).toString());
                outcome.deletedVectors.append(*ticked);
            }
        }
        return outcome;
    };
    // Each tombstone takes the version its message was deleted at; they reach the log in the
    // step that commits the recall, all in one save of it.
    auto job
        = removeRecorded<RetractOutcome>(db_, handoff(), [retract, conversationId, now](SqlExecutor& sql) {
              RetractOutcome outcome = retract(sql);
              std::vector<KillerRecord> records;
              records.reserve(size_t(outcome.deletedIds.size()));
              for (qsizetype i = 0; i < outcome.deletedIds.size(); ++i)
                  if (!outcome.deletedIds[i].isEmpty())
                      records.push_back(KillerRecord::message(conversationId, outcome.deletedIds[i],
                          now.toMSecsSinceEpoch(), SeenWrites(outcome.deletedVectors[i], std::nullopt)));
              return std::make_pair(std::move(outcome), std::move(records));
          });
    auto [outcome, tombstones] = co_await std::move(job);
    if (!outcome.found)
        co_return 0;
    auto recording = recordTombstones(std::move(tombstones));
    co_await std::move(recording);
    announceMessages(conversationId);
    co_return static_cast<int>(outcome.deletedIds.size());
}

namespace {

// A watch over one conversation reads again after every write to that conversation's messages,
// whoever made it, and ends with the store.
template <typename Watch>
void followConversation(
    MessageStore* store, const Database& db, bool disposed, Watch* watch, const QString& conversationId)
{
    TableFollow::follow(db, watch, { QStringLiteral("chat_messages") }, conversationId);
    QObject::connect(store, &MessageStore::closed, watch, &StoreWatch::finish);
    if (disposed)
        watch->finish();
    else
        watch->start();
}

} // namespace

std::unique_ptr<MessageListWatch> SqliteMessageStore::watchAll(QString conversationId)
{
    auto watch = std::make_unique<MessageListWatch>(
        [db = db_, conversationId]() { return readMessages(db, conversationId, false); },
        options_.messageQuietMs);
    followConversation(this, *db_, disposed_, watch.get(), conversationId);
    return watch;
}

QCoro::Task<MessageWindow> SqliteMessageStore::readWindowOf(
    std::shared_ptr<Database> db, QString conversationId, MessageWindowRequest request)
{
    auto job = db->run([conversationId, request](SqlExecutor& sql) {
        MessageWindow window;
        window.request = request;
        QString filter = QStringLiteral("conversation_id = ? AND deleted = 0");
        QVariantList args { conversationId };
        if (!request.excludedIds.isEmpty()) {
            // Any number of ids in one bound parameter, as a JSON array.
            filter += QStringLiteral(" AND id NOT IN (SELECT value FROM json_each(?))");
            args << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(request.excludedIds))
                                          .toJson(QJsonDocument::Compact));
        }
        const auto count = [&sql, &filter](const QString& extra, const QVariantList& values) {
            const SqlRows rows = sql.rawQuery(
                QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages WHERE ") + filter + extra, values);
            return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toInt();
        };
        window.total = count(QString(), args);
        int limit = std::max(1, request.limit);
        if (request.anchorId) {
            const SqlRows anchor
                = sql.rawQuery(QStringLiteral("SELECT created_at, rowid AS r FROM chat_messages WHERE ")
                        + filter + QStringLiteral(" AND id = ?"),
                    args + QVariantList { *request.anchorId });
            if (!anchor.isEmpty()) {
                // The anchor and everything after it, in the list's order (creation time, then
                // the order of storing).
                const QVariant at = anchor.first().value(QStringLiteral("created_at"));
                const QVariant row = anchor.first().value(QStringLiteral("r"));
                const int fromAnchor
                    = count(QStringLiteral(" AND (created_at > ? OR (created_at = ? AND rowid >= ?))"),
                        args + QVariantList { at, at, row });
                window.anchorIndex = window.total - fromAnchor;
                limit = std::max(limit, fromAnchor);
            }
        }
        // The index on (conversation, creation time) is walked from its newest end and the walk
        // stops at the limit.
        window.messages = toMessages(sql.rawQuery(QStringLiteral("SELECT * FROM chat_messages WHERE ")
                + filter + QStringLiteral(" ORDER BY created_at DESC, rowid DESC LIMIT ?"),
            args + QVariantList { limit }));
        std::reverse(window.messages.begin(), window.messages.end());
        return window;
    });
    MessageWindow window = co_await std::move(job);
    co_return window;
}

QCoro::Task<MessageWindow> SqliteMessageStore::readWindow(
    QString conversationId, MessageWindowRequest request)
{
    return readWindowOf(db_, std::move(conversationId), std::move(request));
}

std::unique_ptr<MessageWindowWatch> SqliteMessageStore::watchWindow(
    QString conversationId, MessageWindowRequest request)
{
    auto watch = std::make_unique<MessageWindowWatch>(
        [db = db_, conversationId](
            MessageWindowRequest asked) { return readWindowOf(db, conversationId, std::move(asked)); },
        std::move(request), options_.messageQuietMs);
    followConversation(this, *db_, disposed_, watch.get(), conversationId);
    return watch;
}

QCoro::Task<QList<ChatMessage>> SqliteMessageStore::searchAcrossConversations(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return QList<ChatMessage> {};
    const QString pattern = QLatin1Char('%') + StoreSchema::escapeLike(trimmed) + QLatin1Char('%');
    auto job = db_->run([pattern](SqlExecutor& sql) {
        // Ranks by row id and creation time alone and fetches the 200 winners afterwards: a
        // common word matches nearly every row, and sorting whole rows made that slow. Newest
        // first in the list's order (creation time, then the order of storing).
        return toMessages(sql.rawQuery(QStringLiteral("SELECT * FROM chat_messages WHERE rowid IN ("
                                                      "SELECT rowid FROM chat_messages "
                                                      "WHERE deleted = 0 AND content LIKE ? ESCAPE '\\' "
                                                      "ORDER BY created_at DESC, rowid DESC LIMIT %1) "
                                                      "ORDER BY created_at DESC, rowid DESC")
                                           .arg(kSearchLimit),
            { pattern }));
    });
    QList<ChatMessage> hits = co_await std::move(job);
    co_return hits;
}

QCoro::Task<QList<ConflictRecord>> SqliteMessageStore::readConflictList(std::shared_ptr<Database> db)
{
    auto job = db->run([](SqlExecutor& sql) {
        QueryOptions options;
        options.orderBy = QStringLiteral("detected_at DESC");
        return toConflicts(sql.query(kConflicts, options));
    });
    QList<ConflictRecord> conflicts = co_await std::move(job);
    co_return conflicts;
}

QCoro::Task<QList<ConflictRecord>> SqliteMessageStore::readConflicts()
{
    return readConflictList(db_);
}

std::unique_ptr<ConflictListWatch> SqliteMessageStore::watchConflicts()
{
    auto watch = std::make_unique<ConflictListWatch>(
        [db = db_]() { return readConflictList(db); }, options_.conflictQuietMs);
    TableFollow::follow(*db_, watch.get(), { QStringLiteral("conflict_records") });
    connect(this, &MessageStore::closed, watch.get(), &StoreWatch::finish);
    if (disposed_)
        watch->finish();
    else
        watch->start();
    return watch;
}

QCoro::Task<int> SqliteMessageStore::pruneIdenticalConflicts()
{
    auto job = db_->transaction([](SqlExecutor& sql) {
        int removed = 0;
        for (const ConflictRecord& conflict : toConflicts(sql.query(kConflicts))) {
            if (!MessageConflicts::samePayload(conflict.versionA(), conflict.versionB()))
                continue;
            sql.remove(kConflicts, QStringLiteral("message_id = ?"), { conflict.messageId() });
            ++removed;
        }
        return removed;
    });
    const int removed = co_await std::move(job);
    if (removed > 0)
        announceConflicts();
    co_return removed;
}

QCoro::Task<int> SqliteMessageStore::resolveConflictsBulk(ConflictMergeStrategy strategy)
{
    const QDateTime now = Clock::instance().nowUtc();
    auto job = db_->transaction([strategy, now, deviceId = deviceId_](SqlExecutor& sql) {
        Resolution resolution;
        QSet<QString> seen;
        for (const SqlRow& conflictRow : sql.query(kConflicts)) {
            // A conflict that cannot be read cannot be settled either; skipping it would leave
            // it stored and unseen for good. The whole resolution fails and rolls back instead.
            std::optional<ConflictRecord> read;
            try {
                read = ConflictRecord::fromRow(conflictRow);
            } catch (const RecordFormatError& e) {
                throw RecordFormatError(QStringLiteral("消息冲突记录 %1 已损坏，无法处理：")
                                            .arg(conflictRow.value(QStringLiteral("message_id")).toString())
                    + e.message());
            }
            const ConflictRecord& conflict = *read;
            const QVariantList key { conflict.messageId() };
            const SqlRows rows
                = sql.rawQuery(QStringLiteral("SELECT * FROM chat_messages WHERE id = ?"), key);
            // The message went with its conversation: there is nothing left to settle, and
            // writing either version back would bring a deleted conversation's message back.
            if (rows.isEmpty()) {
                sql.remove(kConflicts, QStringLiteral("message_id = ?"), key);
                continue;
            }

            const ChatMessage& a = conflict.versionA();
            const ChatMessage& b = conflict.versionB();
            // The row as it stands now is version A with whatever happened here since the
            // conflict was filed (a delete, a pin, counters merged from a third device).
            const std::optional<ChatMessage> current
                = RowReading::convertRow<ChatMessage>(rows.first(), &messageFromRow, "chat_messages", "id");
            const ChatMessage local = current ? *current : a;
            VectorClock all = a.versionVector().merge(b.versionVector());
            if (current)
                all = all.merge(current->versionVector());
            // Deleted here after the conflict was filed: whatever the strategy, it stays deleted,
            // or peers would take the settled version as an undelete.
            const bool deletedSince = current && current->deleted() && !a.deleted();

            switch (strategy) {
            case ConflictMergeStrategy::local:
                updateMessageRow(sql, MessageConflicts::settledVersion(local, all, deviceId, now));
                break;
            case ConflictMergeStrategy::remote: {
                // The other version's content at the place the row holds in its list (see
                // MessageMerger: a stored message keeps its creation time).
                ChatMessage::Fields taken = (deletedSince ? b.copyWith({ .deleted = true }) : b).fields();
                if (taken.conversationId == local.conversationId())
                    taken.createdAt = local.createdAt();
                updateMessageRow(
                    sql, MessageConflicts::settledVersion(ChatMessage(std::move(taken)), all, deviceId, now));
                break;
            }
            case ConflictMergeStrategy::merge:
                updateMessageRow(sql, MessageConflicts::settledVersion(local, all, deviceId, now));
                if (!local.deleted() && !b.deleted())
                    sql.insert(kMessages, MessageConflicts::mergedCopy(b, deviceId).toRow(),
                        ConflictAlgorithm::ignore);
                break;
            }
            sql.remove(kConflicts, QStringLiteral("message_id = ?"), key);
            ++resolution.resolved;
            if (!seen.contains(conflict.conversationId())) {
                seen.insert(conflict.conversationId());
                resolution.conversations.append(conflict.conversationId());
            }
        }
        return resolution;
    });
    const Resolution resolution = co_await std::move(job);
    for (const QString& conversationId : resolution.conversations)
        announceMessages(conversationId);
    announceConflicts();
    co_return resolution.resolved;
}
