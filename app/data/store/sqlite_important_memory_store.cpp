#include "data/store/sqlite_important_memory_store.h"

#include "base/clock.h"
#include "base/json.h"
#include "data/models/arriving_counters.h"
#include "data/models/record_format_error.h"
#include "data/store/own_counter_start.h"
#include "data/store/row_reading.h"
#include "data/store/store_schema.h"
#include "data/store/table_follow.h"

#include <QPointer>

namespace {

const QString kMemories = QStringLiteral("important_memories");
const QString kConflicts = QStringLiteral("memory_conflicts");
const QString kLiveOrder = QStringLiteral("importance DESC, created_at DESC");

ImportantMemory memoryFromRow(const SqlRow& row)
{
    return ImportantMemory::fromRow(row);
}

// One bad row is left out with a warning, as every store's readers do, so it never hides a
// conversation's whole memory list or fails every search.
QList<ImportantMemory> toMemories(const SqlRows& rows)
{
    return RowReading::convertRows<ImportantMemory>(rows, &memoryFromRow, "important_memories", "id");
}

QList<ImportantMemory> readLive(SqlExecutor& sql, const QString& conversationId)
{
    QueryOptions options;
    options.where = QStringLiteral("conversation_id = ? AND deleted = 0");
    options.whereArgs = { conversationId };
    options.orderBy = kLiveOrder;
    return toMemories(sql.query(kMemories, options));
}

std::optional<ImportantMemory> readOne(SqlExecutor& sql, const QString& id)
{
    QueryOptions options;
    options.where = QStringLiteral("id = ?");
    options.whereArgs = { id };
    options.limit = 1;
    const SqlRows rows = sql.query(kMemories, options);
    if (rows.isEmpty())
        return std::nullopt;
    return ImportantMemory::fromRow(rows.first());
}

qint64 lastActivityMs(const ImportantMemory& m)
{
    const qint64 created = m.createdAt().toMSecsSinceEpoch();
    return m.lastUsedAt() ? std::max(created, m.lastUsedAt()->toMSecsSinceEpoch()) : created;
}

// What a merge did, gathered on the worker and announced on the UI thread.
struct MergeOutcome {
    MergeResult result;
    QStringList changedConversations;
    bool conflictWritten = false;
};

} // namespace

SqliteImportantMemoryStore::SqliteImportantMemoryStore(std::shared_ptr<Database> db, QString deviceId)
    : db_(std::move(db))
    , deviceId_(std::move(deviceId))
{
}

QCoro::Task<std::shared_ptr<SqliteImportantMemoryStore>> SqliteImportantMemoryStore::open(
    std::shared_ptr<Database> db, QString deviceId, QString counterFile, const KillerFileStore* deletionLog)
{
    // This device's counter, before any write of it (as the message store's opening does).
    const OwnCounterStart counting(deviceId, counterFile, db->path(), deletionLog);
    auto creating = db->run([counting](SqlExecutor& sql) {
        StoreSchema::ensureMemoryTables(sql);
        counting.countInJob(sql);
    });
    co_await std::move(creating);
    std::shared_ptr<SqliteImportantMemoryStore> store(
        new SqliteImportantMemoryStore(std::move(db), std::move(deviceId)));
    co_return store;
}

ImportantMemory SqliteImportantMemoryStore::convergedVersion(
    const ImportantMemory& a, const ImportantMemory& b)
{
    const bool aEdited = a.holdsEditUnseenBy(b);
    const bool bEdited = b.holdsEditUnseenBy(a);
    const auto aWins = [&]() {
        if (a.deleted() != b.deleted()) {
            // A deletion takes what it saw. An edit it never saw (a device's change of what the
            // point says, past what the deletion holds of that device) stays, and the deletion
            // gives way; a use alone, however late, leaves the deletion standing.
            return a.deleted() != (a.deleted() ? bEdited : aEdited);
        }
        // An edit wins over a use the other side made meanwhile, whatever their times.
        if (aEdited != bEdited)
            return aEdited;
        if (!aEdited) {
            // Uses on both sides: the one used or created later.
            const qint64 ta = lastActivityMs(a);
            const qint64 tb = lastActivityMs(b);
            if (ta != tb)
                return ta > tb;
        }
        if (a.deviceId() != b.deviceId())
            return a.deviceId() > b.deviceId();
        // Same device and time yet concurrent only happens with hand-made rows; the row text
        // still orders them the same way everywhere.
        return jsonDump(a.toJson()) >= jsonDump(b.toJson());
    }();
    const ImportantMemory& winner = aWins ? a : b;
    const ImportantMemory& loser = aWins ? b : a;
    // The kept version holds both: both vectors, and the loser's uses (its last use and its
    // re-extractions), which say nothing the winner says otherwise.
    ImportantMemory::Changes kept;
    kept.versionVector = winner.versionVector().merge(loser.versionVector());
    // A deletion that gave way changed nothing the kept words say: counted as an edit, it would
    // make them look unseen to a later deletion that had seen exactly those words.
    kept.editVector = loser.deleted() && !winner.deleted() ? winner.editVector()
                                                           : winner.editVector().merge(loser.editVector());
    kept.reextractCount = std::max(winner.reextractCount(), loser.reextractCount());
    if (loser.lastUsedAt() && (!winner.lastUsedAt() || *loser.lastUsedAt() > *winner.lastUsedAt()))
        kept.lastUsedAt = loser.lastUsedAt();
    return winner.copyWith(kept);
}

QCoro::Task<MergeResult> SqliteImportantMemoryStore::insertOrMerge(ImportantMemory arrived)
{
    const qint64 now = Clock::instance().nowMs();
    auto merging = db_->transaction([arrived, now, deviceId = deviceId_](SqlExecutor& sql) -> MergeOutcome {
        // A version from elsewhere carrying this device's counter raises it before anything is
        // written, and claims no more of it than this device could have written.
        ArrivingCounters arriving(deviceId);
        const std::optional<VectorClock> held = arriving.held(arrived.versionVector());
        const ImportantMemory memory = held ? arrived.copyWith({ .versionVector = *held }) : arrived;
        arriving.raise();
        MergeOutcome outcome;
        std::optional<ImportantMemory> stored;
        try {
            stored = readOne(sql, memory.id());
        } catch (const RecordFormatError& e) {
            // A damaged stored row cannot be compared: leave it and the arriving version as
            // they are, as the message store does, or every later sync would fail on it.
            RowReading::warnSkipped(
                "important_memories", SqlRow { { QStringLiteral("id"), memory.id() } }, "id", e.what());
            outcome.result = MergeResult::skippedResult();
            return outcome;
        }
        if (!stored) {
            sql.insert(kMemories, memory.toRow());
            outcome.result = MergeResult::insertedResult();
            outcome.changedConversations << memory.conversationId();
            return outcome;
        }
        switch (memory.versionVector().compare(stored->versionVector())) {
        case ClockRelation::after:
            sql.update(kMemories, memory.toRow(), QStringLiteral("id = ?"), { memory.id() });
            outcome.result = MergeResult::updatedResult();
            outcome.changedConversations << memory.conversationId();
            if (stored->conversationId() != memory.conversationId())
                outcome.changedConversations << stored->conversationId();
            return outcome;
        case ClockRelation::before:
        case ClockRelation::equal:
            outcome.result = MergeResult::skippedResult();
            return outcome;
        case ClockRelation::concurrent:
            break;
        }
        SqlRow conflict;
        conflict.insert(QStringLiteral("memory_id"), memory.id());
        conflict.insert(QStringLiteral("conversation_id"), memory.conversationId());
        conflict.insert(QStringLiteral("version_a"), jsonDump(stored->toJson()));
        conflict.insert(QStringLiteral("version_b"), jsonDump(memory.toJson()));
        conflict.insert(QStringLiteral("detected_at"), now);
        conflict.insert(QStringLiteral("status"), 0);
        sql.insert(kConflicts, conflict, ConflictAlgorithm::replace);
        outcome.conflictWritten = true;
        // Both devices settle on the same row, so the next exchange finds nothing to merge.
        const ImportantMemory kept = convergedVersion(*stored, memory);
        sql.update(kMemories, kept.toRow(), QStringLiteral("id = ?"), { memory.id() });
        outcome.result = MergeResult();
        outcome.changedConversations << stored->conversationId();
        if (kept.conversationId() != stored->conversationId())
            outcome.changedConversations << kept.conversationId();
        return outcome;
    });
    MergeOutcome outcome = co_await std::move(merging);
    for (const QString& id : outcome.changedConversations)
        announce(id);
    if (outcome.conflictWritten && !disposed_)
        Q_EMIT memoryConflictsChanged();
    MergeResult result = outcome.result;
    co_return result;
}

QCoro::Task<QList<ImportantMemory>> SqliteImportantMemoryStore::readAll(QString conversationId)
{
    return readLiveOf(db_, conversationId);
}

std::unique_ptr<MemoryListWatch> SqliteImportantMemoryStore::watchAll(QString conversationId)
{
    auto watch = std::make_unique<MemoryListWatch>(
        [db = db_, conversationId]() { return readLiveOf(db, conversationId); }, -1);
    MemoryListWatch* target = watch.get();
    TableFollow::follow(*db_, target, { QStringLiteral("important_memories") }, conversationId);
    connect(this, &ImportantMemoryStore::closed, target, &StoreWatch::finish);
    if (disposed_)
        watch->finish();
    else
        watch->start();
    return watch;
}

QCoro::Task<QList<ImportantMemory>> SqliteImportantMemoryStore::readLiveOf(
    std::shared_ptr<Database> db, QString conversationId)
{
    auto reading = db->run([conversationId](SqlExecutor& sql) { return readLive(sql, conversationId); });
    QList<ImportantMemory> list = co_await std::move(reading);
    co_return list;
}

QCoro::Task<void> SqliteImportantMemoryStore::deleteMemory(QString memoryId)
{
    const QString deviceId = deviceId_;
    auto removing = db_->run([memoryId, deviceId](SqlExecutor& sql) -> QString {
        const std::optional<ImportantMemory> stored = readOne(sql, memoryId);
        if (!stored || stored->deleted())
            return {};
        const ImportantMemory gone = stored->edit(deviceId, { .newDeleted = true });
        sql.update(kMemories, gone.toRow(), QStringLiteral("id = ?"), { memoryId });
        return stored->conversationId();
    });
    const QString conversationId = co_await std::move(removing);
    if (!conversationId.isEmpty())
        announce(conversationId);
}

QCoro::Task<int> SqliteImportantMemoryStore::deleteAll(QString conversationId)
{
    const QString deviceId = deviceId_;
    auto removing = db_->transaction([conversationId, deviceId](SqlExecutor& sql) -> int {
        const QList<ImportantMemory> live = readLive(sql, conversationId);
        for (const ImportantMemory& memory : live) {
            const ImportantMemory gone = memory.edit(deviceId, { .newDeleted = true });
            sql.update(kMemories, gone.toRow(), QStringLiteral("id = ?"), { memory.id() });
        }
        sql.remove(kConflicts, QStringLiteral("conversation_id = ?"), { conversationId });
        return static_cast<int>(live.size());
    });
    const int count = co_await std::move(removing);
    announce(conversationId);
    if (!disposed_)
        Q_EMIT memoryConflictsChanged();
    co_return count;
}

QCoro::Task<int> SqliteImportantMemoryStore::deleteCovered(QString conversationId, SeenWrites seen)
{
    const QString deviceId = deviceId_;
    auto removing = db_->transaction([conversationId, seen, deviceId](SqlExecutor& sql) -> int {
        int count = 0;
        for (const ImportantMemory& memory : readLive(sql, conversationId)) {
            // The stored version of a memory in conflict holds both versions' vectors merged:
            // covered, both were seen. A use the deletion never saw is no reason to keep it.
            if (!seen.coversMemory(memory.editVector()))
                continue;
            const ImportantMemory gone = memory.edit(deviceId, { .newDeleted = true });
            sql.update(kMemories, gone.toRow(), QStringLiteral("id = ?"), { memory.id() });
            sql.remove(kConflicts, QStringLiteral("memory_id = ?"), { memory.id() });
            ++count;
        }
        return count;
    });
    const int count = co_await std::move(removing);
    if (count > 0) {
        announce(conversationId);
        if (!disposed_)
            Q_EMIT memoryConflictsChanged();
    }
    co_return count;
}

QCoro::Task<QList<ImportantMemory>> SqliteImportantMemoryStore::searchAcrossConversations(
    QStringList keywords, QStringList conversationIds)
{
    QStringList conditions;
    QVariantList args;
    for (const QString& raw : keywords) {
        const QString keyword = raw.trimmed();
        if (keyword.isEmpty())
            continue;
        // Keywords come from user text: match them literally, never as wildcards.
        const QString pattern = QLatin1Char('%') + StoreSchema::escapeLike(keyword) + QLatin1Char('%');
        conditions << QStringLiteral("summary LIKE ? ESCAPE '\\'")
                   << QStringLiteral("tags LIKE ? ESCAPE '\\'");
        args << pattern << pattern;
    }
    if (conditions.isEmpty() || conversationIds.isEmpty())
        co_return QList<ImportantMemory> {};
    QStringList placeholders;
    for (const QString& id : conversationIds) {
        placeholders << QStringLiteral("?");
        args << id;
    }
    QueryOptions options;
    options.where = QStringLiteral("deleted = 0 AND (") + conditions.join(QStringLiteral(" OR "))
        + QStringLiteral(") AND conversation_id IN (") + placeholders.join(QStringLiteral(", ")) + u')';
    options.whereArgs = args;
    options.orderBy = kLiveOrder;
    options.limit = 20;
    auto searching
        = db_->run([options](SqlExecutor& sql) { return toMemories(sql.query(kMemories, options)); });
    QList<ImportantMemory> found = co_await std::move(searching);
    co_return found;
}

void SqliteImportantMemoryStore::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    Q_EMIT closed();
}

void SqliteImportantMemoryStore::announce(const QString& conversationId)
{
    if (!disposed_)
        Q_EMIT memoriesChanged(conversationId);
}
