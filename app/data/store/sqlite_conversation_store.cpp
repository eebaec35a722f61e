#include "data/store/sqlite_conversation_store.h"

#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/deletion_room_error.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/device_counter.h"
#include "data/models/record_format_error.h"
#include "data/models/summary_versions.h"
#include "data/store/conflict_table_changes.h"
#include "data/store/conversation_sight.h"
#include "data/store/outside_stamps.h"
#include "data/store/recorded_removal.h"
#include "data/store/row_reading.h"
#include "data/store/store_schema.h"
#include "data/store/table_follow.h"

#include <limits>

namespace {

const QString kConversations = QStringLiteral("conversations");
const QString kSettings = QStringLiteral("conversation_settings");
const QString kSummaries = QStringLiteral("session_summaries");

QueryOptions byKey(const QString& column, const QString& value)
{
    QueryOptions options;
    options.where = column + QStringLiteral(" = ?");
    options.whereArgs = { value };
    options.limit = 1;
    return options;
}

// The stored conversation of `id`, read on the worker; nothing for none, or for a row that
// cannot be read (with a warning).
std::optional<Conversation> readStored(SqlExecutor& sql, const QString& id)
{
    const SqlRows rows = sql.query(kConversations, byKey(QStringLiteral("id"), id));
    if (rows.isEmpty())
        return std::nullopt;
    return RowReading::convertRow<Conversation>(rows.first(), &Conversation::fromRow, "conversations", "id");
}

// Whether live messages or memory points of the conversation are stored (with or without its
// row): the only rows the partial take of a tombstone reaches beyond its own.
bool holdsLiveRows(SqlExecutor& sql, const QString& conversationId)
{
    for (const char* table : { "chat_messages", "important_memories" }) {
        if (!sql.rawQuery(QStringLiteral("SELECT 1 FROM %1 WHERE conversation_id = ? AND deleted = 0 LIMIT 1")
                              .arg(QLatin1String(table)),
                    { conversationId })
                 .isEmpty())
            return true;
    }
    return false;
}

// The user's deletion of `conversationId` inside the caller's job: what it holds is read in the
// same job as it is removed, so a message, a memory point or a setting a sync brings in a moment
// later is no part of what the user deleted. How many message conflicts went, and what it saw.
std::pair<int, SeenWrites> removeAsSeenNow(SqlExecutor& sql, const QString& conversationId)
{
    const SeenWrites seen = ConversationSight::read(sql, conversationId);
    return { ConversationSight::removeAll(sql, conversationId), seen };
}

// Runs `step` alone inside the caller's transaction, in a savepoint: when it throws, what it did
// is undone and the rest of the batch goes on. The failure's words, or none when it went.
template <class Step> std::optional<QString> alone(SqlExecutor& sql, Step&& step)
{
    sql.execute(QStringLiteral("SAVEPOINT alone"));
    try {
        step();
        sql.execute(QStringLiteral("RELEASE alone"));
        return std::nullopt;
    } catch (const std::exception& e) {
        sql.execute(QStringLiteral("ROLLBACK TO alone"));
        sql.execute(QStringLiteral("RELEASE alone"));
        return QString::fromUtf8(e.what());
    }
}

using Tombstones = std::vector<KillerRecord>;

// The room left for `deviceId`'s deletions, taken inside the deletion's job: what every deletion
// that committed before it uses counts, whether or not the log holds it yet (no bound without a
// log).
qint64 roomIn(const std::shared_ptr<TombstoneHandoff>& handoff, const QString& deviceId)
{
    return handoff ? handoff->room().leftFor(deviceId) : std::numeric_limits<qint64>::max();
}

// The tombstone of the user's deletion of a conversation here, naming the device.
KillerRecord deletedHere(const QString& conversationId, SeenWrites seen, const QString& deviceId)
{
    return KillerRecord::conversation(conversationId, std::move(seen)).withDeviceId(deviceId);
}

// Refuses the deletion (its job then rolls back whole) when its tombstones do not fit in `room`:
// how many of them, in their order, would have.
void requireRoom(const Tombstones& tombstones, qint64 room)
{
    qint64 used = 0;
    int fit = 0;
    for (const KillerRecord& tombstone : tombstones) {
        used += KillerFile::addedBytes(tombstone);
        if (used > room)
            throw DeletionRoomError(fit, int(tombstones.size()));
        ++fit;
    }
}

} // namespace

QCoro::Task<std::shared_ptr<SqliteConversationStore>> SqliteConversationStore::open(
    std::shared_ptr<Database> db, KillerFileStore* deletionLog)
{
    auto job = db->run([now = Clock::instance().nowMs()](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        // Times this device stored while its clock ran far ahead, put right since (a dual-boot
        // machine started again): held now, or the conversation would stay first for good.
        OutsideStamps::holdOwnPast(sql, now);
    });
    co_await std::move(job);
    if (deletionLog) {
        // Deletions whose record a crash kept from the stored log are recorded before any other
        // deletion, and this database's later ones are released from there once saved.
        auto taking = deletionLog->takeHeld(db);
        co_await std::move(taking);
    }
    std::shared_ptr<SqliteConversationStore> store(new SqliteConversationStore(std::move(db), deletionLog));
    co_return store;
}

SqliteConversationStore::SqliteConversationStore(std::shared_ptr<Database> db, KillerFileStore* deletionLog)
    : db_(std::move(db))
    , deletionLog_(deletionLog)
{
}

SqliteConversationStore::~SqliteConversationStore()
{
    dispose();
}

std::shared_ptr<TombstoneHandoff> SqliteConversationStore::handoff() const
{
    return deletionLog_ ? deletionLog_->handoff() : nullptr;
}

void SqliteConversationStore::announce()
{
    if (!disposed_)
        Q_EMIT changed();
}

void SqliteConversationStore::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    Q_EMIT closed();
}

QCoro::Task<std::optional<Conversation>> SqliteConversationStore::get(QString conversationId)
{
    auto job = db_->run([conversationId](SqlExecutor& sql) -> std::optional<Conversation> {
        return readStored(sql, conversationId);
    });
    std::optional<Conversation> found = co_await std::move(job);
    co_return found;
}

QCoro::Task<int> SqliteConversationStore::settleAll(QList<Conversation> incoming, ConversationSettle settle)
{
    auto job = db_->transaction([&incoming, &settle](SqlExecutor& sql) {
        int written = 0;
        for (const Conversation& row : incoming) {
            const std::optional<Conversation> settled = settle(readStored(sql, row.id()), row);
            if (!settled)
                continue;
            sql.insert(kConversations, settled->toRow(), ConflictAlgorithm::replace);
            ++written;
        }
        return written;
    });
    const int written = co_await std::move(job);
    if (written > 0)
        announce();
    co_return written;
}

QCoro::Task<std::optional<Conversation>> SqliteConversationStore::edit(
    QString conversationId, ConversationChange change)
{
    const QDateTime now = Clock::instance().nowUtc();
    auto job
        = db_->transaction([&conversationId, &change, &now](SqlExecutor& sql) -> std::optional<Conversation> {
              const SqlRows rows = sql.query(kConversations, byKey(QStringLiteral("id"), conversationId));
              if (rows.isEmpty())
                  return std::nullopt;
              // A row that cannot be read is not written over with what little could be made of it.
              const Conversation stored = Conversation::fromRow(rows.first());
              Conversation edited = stored.edit(change(stored), now);
              sql.insert(kConversations, edited.toRow(), ConflictAlgorithm::replace);
              return edited;
          });
    std::optional<Conversation> edited = co_await std::move(job);
    if (edited)
        announce();
    co_return edited;
}

QCoro::Task<void> SqliteConversationStore::upsert(Conversation conversation)
{
    auto job = db_->insert(kConversations, conversation.toRow(), ConflictAlgorithm::replace);
    co_await std::move(job);
    announce();
}

QString SqliteConversationStore::deletingDevice() const
{
    return DeviceCounter::instance().deviceOf(db_->path()).value_or(QString());
}

QCoro::Task<void> SqliteConversationStore::deleteConversation(QString conversationId)
{
    auto job = removeRecorded<int>(
        db_, handoff(), [conversationId, handoff = handoff(), device = deletingDevice()](SqlExecutor& sql) {
            auto [conflictsRemoved, seen] = removeAsSeenNow(sql, conversationId);
            Tombstones tombstones { deletedHere(conversationId, seen, device) };
            requireRoom(tombstones, roomIn(handoff, device));
            return std::make_pair(conflictsRemoved, std::move(tombstones));
        });
    auto [conflictsRemoved, tombstones] = co_await std::move(job);
    auto finishing = afterRemoval(conflictsRemoved, std::move(tombstones));
    co_await std::move(finishing);
}

QCoro::Task<ConversationStore::BatchDeletion> SqliteConversationStore::deleteConversations(
    QStringList conversationIds)
{
    struct Removed {
        BatchDeletion deletion;
        int conflictsRemoved = 0;
    };
    // One job for the whole batch: one commit, and the list never shows half of it gone. A batch
    // whose tombstones would not fit in the log's room is refused whole, before any row goes.
    auto job = removeRecorded<Removed>(
        db_, handoff(), [conversationIds, handoff = handoff(), device = deletingDevice()](SqlExecutor& sql) {
            Removed removed;
            Tombstones tombstones;
            tombstones.reserve(size_t(conversationIds.size()));
            for (const QString& id : conversationIds) {
                std::pair<int, SeenWrites> taken;
                const std::optional<QString> error = alone(sql, [&] { taken = removeAsSeenNow(sql, id); });
                if (error) {
                    qWarning() << "Could not delete a conversation of a batch:" << *error;
                    if (removed.deletion.failed.isEmpty())
                        removed.deletion.firstError = *error;
                    removed.deletion.failed.append(id);
                    continue;
                }
                removed.conflictsRemoved += taken.first;
                removed.deletion.deleted.append(id);
                tombstones.push_back(deletedHere(id, std::move(taken.second), device));
            }
            requireRoom(tombstones, roomIn(handoff, device));
            return std::make_pair(std::move(removed), std::move(tombstones));
        });
    std::pair<Removed, std::vector<HeldTombstones::Held>> outcome;
    try {
        outcome = co_await std::move(job);
    } catch (const DeletionRoomError& refused) {
        BatchDeletion deletion;
        deletion.failed = conversationIds;
        deletion.firstError = refused.message();
        co_return deletion;
    }
    auto& [removed, tombstones] = outcome;
    if (!removed.deletion.deleted.isEmpty()) {
        auto finishing = afterRemoval(removed.conflictsRemoved, std::move(tombstones));
        co_await std::move(finishing);
    }
    co_return removed.deletion;
}

QCoro::Task<bool> SqliteConversationStore::deleteWhenEmpty(QString conversationId)
{
    auto job = removeRecorded<std::optional<int>>(db_, handoff(),
        [conversationId, handoff = handoff(), device = deletingDevice()](
            SqlExecutor& sql) -> std::pair<std::optional<int>, Tombstones> {
            const SqlRows live = sql.rawQuery(
                QStringLiteral(
                    "SELECT 1 FROM chat_messages WHERE conversation_id = ? AND deleted = 0 LIMIT 1"),
                { conversationId });
            const SqlRows stored = sql.rawQuery(
                QStringLiteral("SELECT 1 FROM conversations WHERE id = ? LIMIT 1"), { conversationId });
            if (!live.isEmpty() || stored.isEmpty())
                return {};
            // It saw no message: a copy another device chatted in stays, whatever this one held
            // once. Everything else it holds is seen as it stands.
            const SeenWrites seen = ConversationSight::read(sql, conversationId, VectorClock());
            Tombstones tombstones { deletedHere(conversationId, seen, device) };
            // Without room in the log the empty conversation stays, as one not empty does.
            if (KillerFile::addedBytes(tombstones.front()) > roomIn(handoff, device))
                return {};
            return { ConversationSight::removeAll(sql, conversationId), std::move(tombstones) };
        });
    auto [conflictsRemoved, tombstones] = co_await std::move(job);
    if (!conflictsRemoved)
        co_return false;
    auto finishing = afterRemoval(*conflictsRemoved, std::move(tombstones));
    co_await std::move(finishing);
    co_return true;
}

QCoro::Task<bool> SqliteConversationStore::deleteAsSeen(KillerRecord tombstone)
{
    auto job = removeRecorded<std::optional<ConversationSight::Taken>>(
        db_, handoff(), [tombstone](SqlExecutor& sql) {
            std::optional<ConversationSight::Taken> taken = ConversationSight::takeAsSeen(sql, tombstone);
            Tombstones went;
            if (taken && taken->whole)
                went.push_back(tombstone);
            return std::make_pair(std::move(taken), std::move(went));
        });
    auto [taken, tombstones] = co_await std::move(job);
    if (!taken)
        co_return false;
    if (!taken->whole) {
        if (taken->rowsRemoved > 0)
            announce();
        co_return false;
    }
    auto finishing = afterRemoval(taken->conflictsRemoved, std::move(tombstones));
    co_await std::move(finishing);
    co_return true;
}

QCoro::Task<QList<ConversationStore::Taking>> SqliteConversationStore::deleteEachAsSeen(
    QList<KillerRecord> tombstones)
{
    struct Replayed {
        QList<Taking> taking;
        int conflictsRemoved = 0;
        bool rowsRemoved = false;
    };
    auto job = removeRecorded<Replayed>(db_, handoff(), [tombstones](SqlExecutor& sql) {
        Replayed replayed;
        Tombstones went;
        replayed.taking.reserve(tombstones.size());
        for (const KillerRecord& tombstone : tombstones) {
            // Each tombstone alone inside the one transaction: one that fails leaves its
            // conversation as it was, and the others go on.
            std::optional<ConversationSight::Taken> taken;
            if (const std::optional<QString> error
                = alone(sql, [&] { taken = ConversationSight::takeAsSeen(sql, tombstone); })) {
                qWarning() << "Could not replay the deletion of a conversation:" << *error;
                replayed.taking.append(Taking::failed);
            } else if (taken && taken->whole) {
                replayed.taking.append(Taking::went);
                replayed.conflictsRemoved += taken->conflictsRemoved;
                went.push_back(tombstone);
            } else if (!taken && !holdsLiveRows(sql, tombstone.conversationId())) {
                replayed.taking.append(Taking::absent);
            } else {
                replayed.taking.append(Taking::stayed);
                replayed.rowsRemoved = replayed.rowsRemoved || (taken && taken->rowsRemoved > 0);
            }
        }
        return std::make_pair(std::move(replayed), std::move(went));
    });
    auto [replayed, went] = co_await std::move(job);
    if (replayed.taking.contains(Taking::went)) {
        auto finishing = afterRemoval(replayed.conflictsRemoved, std::move(went));
        co_await std::move(finishing);
    } else if (replayed.rowsRemoved) {
        announce();
    }
    co_return replayed.taking;
}

QCoro::Task<void> SqliteConversationStore::afterRemoval(
    int conflictsRemoved, std::vector<HeldTombstones::Held> tombstones)
{
    announce();
    // The conflict list is the message store's to announce; tell it the rows are gone.
    if (conflictsRemoved > 0 && !disposed_)
        ConflictTableChanges::instance().announce(db_.get());

    if (!deletionLog_)
        co_return;
    // The conversation is gone either way; a tombstone that cannot be saved only means a peer
    // may offer it again.
    try {
        auto record = deletionLog_->recordHeld(std::move(tombstones));
        co_await std::move(record);
    } catch (const std::exception& e) {
        qWarning() << "Could not record the deletion of a conversation:" << e.what();
    }
}

QCoro::Task<ConversationSettings> SqliteConversationStore::getSettings(QString conversationId)
{
    auto job = db_->run([conversationId](SqlExecutor& sql) -> ConversationSettings {
        const SqlRows rows = sql.query(kSettings, byKey(QStringLiteral("conversation_id"), conversationId));
        if (rows.isEmpty())
            return ConversationSettings::forNew(conversationId);
        try {
            return ConversationSettings::fromRow(rows.first());
        } catch (const RecordFormatError& e) {
            // The defaults in its place would be saved over the whole row by the next change;
            // keep what can be read and lose only the fields that are damaged already.
            QStringList unreadable;
            ConversationSettings settings
                = ConversationSettings::fromRowFieldByField(rows.first(), conversationId, unreadable);
            RowReading::warnSkipped("conversation_settings", rows.first(), "conversation_id",
                qPrintable(QStringLiteral("unreadable fields left at their defaults: ")
                    + unreadable.join(QStringLiteral(", "))));
            return settings;
        }
    });
    ConversationSettings settings = co_await std::move(job);
    co_return settings;
}

QCoro::Task<void> SqliteConversationStore::saveSettings(ConversationSettings settings)
{
    const qint64 now = Clock::instance().nowMs();
    auto job = db_->transaction([&settings, now](SqlExecutor& sql) {
        // Stamped in the job that writes it, past the stamp of the row it replaces: on a device
        // whose clock is behind the one that wrote that row, the edit still comes after it.
        qint64 stamp = now;
        const SqlRows stored = sql.rawQuery(
            QStringLiteral("SELECT updated_at FROM conversation_settings WHERE conversation_id = ? LIMIT 1"),
            { settings.conversationId() });
        if (!stored.isEmpty()) {
            bool number = false;
            const qint64 before = stored.first().value(QStringLiteral("updated_at")).toLongLong(&number);
            if (number && before >= stamp)
                stamp = before + 1;
        }
        const ConversationSettings stamped
            = settings.copyWith({ .updatedAt = QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC) });
        sql.insert(kSettings, stamped.toRow(), ConflictAlgorithm::replace);
    });
    co_await std::move(job);
    announce();
}

QCoro::Task<void> SqliteConversationStore::saveArrivedSettings(ConversationSettings settings)
{
    auto job = db_->insert(kSettings, settings.toRow(), ConflictAlgorithm::replace);
    co_await std::move(job);
    announce();
}

QCoro::Task<QList<ConversationSettings>> SqliteConversationStore::readAllSettings()
{
    auto job = db_->run([](SqlExecutor& sql) {
        return RowReading::convertRows<ConversationSettings>(
            sql.query(kSettings), &ConversationSettings::fromRow, "conversation_settings", "conversation_id");
    });
    QList<ConversationSettings> all = co_await std::move(job);
    co_return all;
}

namespace {

std::optional<SessionSummary> readSummary(SqlExecutor& sql, const QString& conversationId)
{
    const SqlRows rows = sql.query(kSummaries, byKey(QStringLiteral("conversation_id"), conversationId));
    if (rows.isEmpty())
        return std::nullopt;
    return RowReading::convertRow<SessionSummary>(
        rows.first(), &SessionSummary::fromRow, "session_summaries", "conversation_id");
}

// The device a write of `summary` is this device's: the one whose counter runs on this database,
// else the one that ticked the summary last (its largest entry).
QString writerOf(const SessionSummary& summary, const QString& databasePath)
{
    if (std::optional<QString> device = DeviceCounter::instance().deviceOf(databasePath))
        return *device;
    QString writer;
    qint64 largest = -1;
    for (const VectorClock::Entry& entry : summary.versionVector().entries()) {
        if (entry.second > largest) {
            largest = entry.second;
            writer = entry.first;
        }
    }
    return writer;
}

} // namespace

QCoro::Task<std::optional<SessionSummary>> SqliteConversationStore::getSummary(QString conversationId)
{
    auto job = db_->run([conversationId](SqlExecutor& sql) -> std::optional<SessionSummary> {
        return readSummary(sql, conversationId);
    });
    std::optional<SessionSummary> found = co_await std::move(job);
    co_return found;
}

QCoro::Task<void> SqliteConversationStore::saveSummary(SessionSummary summary)
{
    const qint64 now = Clock::instance().nowMs();
    const QString writer = writerOf(summary, db_->path());
    auto job = db_->transaction([&summary, &writer, now](SqlExecutor& sql) {
        // Stamped in the job that writes it, past the version it replaces, whatever that one's
        // id: a merge elsewhere then sees this write as the later one. A stored row that cannot
        // be read is replaced as if there were none.
        const SessionSummary stamped
            = SummaryVersions::stampedOver(summary, readSummary(sql, summary.conversationId()), writer, now);
        // REPLACE drops every row that collides on either unique key, so a summary with a new id
        // takes the place of the conversation's earlier one.
        sql.insert(kSummaries, stamped.toRow(), ConflictAlgorithm::replace);
    });
    co_await std::move(job);
    announce();
}

QCoro::Task<bool> SqliteConversationStore::saveArrivedSummary(SessionSummary summary)
{
    auto job = db_->transaction([&summary](SqlExecutor& sql) {
        // Judged and written in one job: an edit made here meanwhile is never written over.
        const std::optional<SessionSummary> stored = readSummary(sql, summary.conversationId());
        const bool replaced = SummaryVersions::replaces(summary, stored);
        if (const std::optional<SessionSummary> kept = SummaryVersions::settled(summary, stored))
            sql.insert(kSummaries, kept->toRow(), ConflictAlgorithm::replace);
        return replaced;
    });
    const bool written = co_await std::move(job);
    if (written)
        announce();
    co_return written;
}

QCoro::Task<void> SqliteConversationStore::touch(QString conversationId)
{
    const qint64 now = Clock::instance().nowMs();
    // One statement: nothing can slip in between reading the row and writing it back.
    auto job = db_->run([conversationId, now](SqlExecutor& sql) {
        // This device's own time: written as it stands.
        return sql.update(kConversations,
            { { QStringLiteral("updated_at"), now }, { QStringLiteral("updated_as_written"), QVariant() } },
            QStringLiteral("id = ?"), { conversationId });
    });
    const int changedRows = co_await std::move(job);
    if (changedRows > 0)
        announce();
}

QCoro::Task<QList<Conversation>> SqliteConversationStore::readOrdered(std::shared_ptr<Database> db)
{
    auto job = db->run([](SqlExecutor& sql) {
        QueryOptions options;
        // Times held to one bound (OutsideStamps) keep their order as written.
        options.orderBy
            = QStringLiteral("pinned DESC, updated_at DESC, coalesce(updated_as_written, updated_at) DESC");
        return RowReading::convertRows<Conversation>(
            sql.query(kConversations, options), &Conversation::fromRow, "conversations", "id");
    });
    QList<Conversation> list = co_await std::move(job);
    co_return list;
}

QCoro::Task<QList<Conversation>> SqliteConversationStore::watchAllStreamSource()
{
    return readOrdered(db_);
}

std::unique_ptr<ConversationListWatch> SqliteConversationStore::watchAll()
{
    auto watch = std::make_unique<ConversationListWatch>([db = db_]() { return readOrdered(db); }, -1);
    TableFollow::follow(*db_, watch.get(), { QStringLiteral("conversations") });
    connect(this, &ConversationStore::closed, watch.get(), &StoreWatch::finish);
    if (disposed_)
        watch->finish();
    else
        watch->start();
    return watch;
}
