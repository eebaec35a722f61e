#include "data/store/sqlite_conversation_store.h"

#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/record_format_error.h"
#include "data/store/conflict_table_changes.h"
#include "data/store/row_reading.h"
#include "data/store/store_schema.h"

#include <cstring>

namespace {

const QString kConversations = QStringLiteral("conversations");
const QString kSettings = QStringLiteral("conversation_settings");
const QString kSummaries = QStringLiteral("session_summaries");

// Tables cleared by a conversation's delete, each by its conversation column. The message
// conflicts go too: a conflict whose message is gone can never be settled and would keep
// blocking compression.
const char* const kOwnedTables[] = {
    "conversation_settings",
    "session_summaries",
    "chat_messages",
    "important_memories",
    "conflict_records",
};

// Removes the conversation's rows from every table that holds them; how many message
// conflicts went.
int removeRows(SqlExecutor& sql, const QString& conversationId)
{
    const QVariantList args { conversationId };
    sql.remove(kConversations, QStringLiteral("id = ?"), args);
    int conflictsRemoved = 0;
    for (const char* table : kOwnedTables) {
        const int removed = sql.remove(QLatin1String(table), QStringLiteral("conversation_id = ?"), args);
        if (std::strcmp(table, "conflict_records") == 0)
            conflictsRemoved = removed;
    }
    return conflictsRemoved;
}

// The largest counter of each device over the versions of the conversation's messages, deleted
// ones included: everything of it this device has seen. Unreadable versions are passed by.
VectorClock heldVectors(SqlExecutor& sql, const QString& conversationId)
{
    VectorClock held;
    for (const SqlRow& row : sql.rawQuery(
             QStringLiteral("SELECT DISTINCT version_vector FROM chat_messages WHERE conversation_id = ?"),
             { conversationId })) {
        try {
            held = held.merge(VectorClock::parse(row.value(QStringLiteral("version_vector")).toString()));
        } catch (const RecordFormatError&) {
            // A row no reader can show was never seen either.
        }
    }
    return held;
}

// An edit stamp as stored; a damaged one reads as none, as the conversation's reader takes it.
std::optional<qint64> editStampOf(const QVariant& value)
{
    bool number = false;
    const qint64 ms = value.toLongLong(&number);
    if (value.isNull() || !number)
        return std::nullopt;
    const std::optional<QDateTime> stamp = Conversation::editedAtFrom(Json(ms));
    if (!stamp)
        return std::nullopt;
    return stamp->toMSecsSinceEpoch();
}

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

} // namespace

QCoro::Task<std::shared_ptr<SqliteConversationStore>> SqliteConversationStore::open(
    std::shared_ptr<Database> db, KillerFileStore* deletionLog)
{
    auto job = db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); });
    co_await std::move(job);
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

QCoro::Task<void> SqliteConversationStore::deleteConversation(QString conversationId)
{
    auto job = db_->transaction([conversationId](SqlExecutor& sql) {
        // What it holds is read in the deletion's own job: a message a sync brings in a moment
        // later is no part of what the user deleted.
        std::optional<qint64> edited;
        const SqlRows rows = sql.rawQuery(
            QStringLiteral("SELECT edited_at FROM conversations WHERE id = ? LIMIT 1"), { conversationId });
        if (!rows.isEmpty())
            edited = editStampOf(rows.first().value(QStringLiteral("edited_at")));
        const SeenWrites seen(heldVectors(sql, conversationId), edited);
        return std::make_pair(removeRows(sql, conversationId), seen);
    });
    const auto [conflictsRemoved, seen] = co_await std::move(job);
    auto finishing = afterRemoval(conflictsRemoved, KillerRecord::conversation(conversationId, seen));
    co_await std::move(finishing);
}

QCoro::Task<bool> SqliteConversationStore::deleteAsSeen(KillerRecord tombstone)
{
    auto job = db_->transaction([tombstone](SqlExecutor& sql) -> std::optional<int> {
        const QString& id = tombstone.conversationId();
        const SqlRows rows = sql.rawQuery(
            QStringLiteral(
                "SELECT created_at, restored_at, edited_at FROM conversations WHERE id = ? LIMIT 1"),
            { id });
        if (rows.isEmpty())
            return std::nullopt;
        // What a restore or an import brought back after the deletion is a write the deletion
        // never saw, whatever the rows it brought say of their own times.
        const std::optional<qint64> restored = editStampOf(rows.first().value(QStringLiteral("restored_at")));
        const bool restoredAfter = tombstone.deletedAt() > 0 && restored && *restored > tombstone.deletedAt();
        if (!tombstone.seen()) {
            // One made (or imported) on some device after that deletion is another conversation
            // under the same id; a tombstone without a time applies as it always did.
            const qint64 created = rows.first().value(QStringLiteral("created_at")).toLongLong();
            if (restoredAfter || (tombstone.deletedAt() > 0 && created > tombstone.deletedAt()))
                return std::nullopt;
            return removeRows(sql, id);
        }
        const SeenWrites& seen = *tombstone.seen();
        if (restoredAfter || !seen.coversEdit(editStampOf(rows.first().value(QStringLiteral("edited_at")))))
            return std::nullopt;
        const SqlRows live = sql.rawQuery(
            QStringLiteral(
                "SELECT version_vector FROM chat_messages WHERE conversation_id = ? AND deleted = 0"),
            { id });
        for (const SqlRow& row : live) {
            // An unreadable version cannot be shown covered: the conversation stays.
            bool taken = false;
            try {
                taken
                    = seen.covers(VectorClock::parse(row.value(QStringLiteral("version_vector")).toString()));
            } catch (const RecordFormatError&) {
                taken = false;
            }
            if (!taken)
                return std::nullopt;
        }
        return removeRows(sql, id);
    });
    const std::optional<int> conflictsRemoved = co_await std::move(job);
    if (!conflictsRemoved)
        co_return false;
    auto finishing = afterRemoval(*conflictsRemoved, tombstone);
    co_await std::move(finishing);
    co_return true;
}

QCoro::Task<void> SqliteConversationStore::afterRemoval(int conflictsRemoved, KillerRecord tombstone)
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
        auto record = deletionLog_->recordAll({ std::move(tombstone) });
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

QCoro::Task<std::optional<SessionSummary>> SqliteConversationStore::getSummary(QString conversationId)
{
    auto job = db_->run([conversationId](SqlExecutor& sql) -> std::optional<SessionSummary> {
        const SqlRows rows = sql.query(kSummaries, byKey(QStringLiteral("conversation_id"), conversationId));
        if (rows.isEmpty())
            return std::nullopt;
        return RowReading::convertRow<SessionSummary>(
            rows.first(), &SessionSummary::fromRow, "session_summaries", "conversation_id");
    });
    std::optional<SessionSummary> found = co_await std::move(job);
    co_return found;
}

QCoro::Task<void> SqliteConversationStore::saveSummary(SessionSummary summary)
{
    // REPLACE drops every row that collides on either unique key, so a summary with a new id
    // takes the place of the conversation's earlier one.
    auto job = db_->insert(kSummaries, summary.toRow(), ConflictAlgorithm::replace);
    co_await std::move(job);
    announce();
}

QCoro::Task<void> SqliteConversationStore::touch(QString conversationId)
{
    const qint64 now = Clock::instance().nowMs();
    // One statement: nothing can slip in between reading the row and writing it back.
    auto job = db_->run([conversationId, now](SqlExecutor& sql) {
        return sql.update(kConversations, { { QStringLiteral("updated_at"), now } }, QStringLiteral("id = ?"),
            { conversationId });
    });
    const int changedRows = co_await std::move(job);
    if (changedRows > 0)
        announce();
}

QCoro::Task<QList<Conversation>> SqliteConversationStore::readOrdered(std::shared_ptr<Database> db)
{
    auto job = db->run([](SqlExecutor& sql) {
        QueryOptions options;
        options.orderBy = QStringLiteral("pinned DESC, updated_at DESC");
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
    connect(this, &ConversationStore::changed, watch.get(), &StoreWatch::notifyChange);
    connect(this, &ConversationStore::closed, watch.get(), &StoreWatch::finish);
    if (disposed_)
        watch->finish();
    else
        watch->start();
    return watch;
}
