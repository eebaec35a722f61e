/*
 * Reads and writes compaction views as jobs on the shared database, and signals a write only once
 * its job has finished. A local save is stamped later than the row it replaces, an arrived view
 * goes in with the time it carries, and clearing is a local save of an empty view.
 */
#include "data/store/sqlite_compaction_view_store.h"

#include "base/clock.h"
#include "data/store/row_reading.h"
#include "data/store/store_schema.h"

namespace {

const QString kViews = QStringLiteral("compaction_views");

} // namespace

SqliteCompactionViewStore::SqliteCompactionViewStore(std::shared_ptr<Database> db)
    : db_(std::move(db))
{
}

QCoro::Task<std::shared_ptr<SqliteCompactionViewStore>> SqliteCompactionViewStore::open(
    std::shared_ptr<Database> db)
{
    auto creating = db->run([](SqlExecutor& sql) { StoreSchema::ensureCompactionViewTable(sql); });
    co_await std::move(creating);
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<SqliteCompactionViewStore> store(new SqliteCompactionViewStore(std::move(db)));
    co_return store;
}

QCoro::Task<std::optional<CompactionView>> SqliteCompactionViewStore::get(QString conversationId)
{
    QueryOptions options;
    options.where = QStringLiteral("conversation_id = ?");
    options.whereArgs = { conversationId };
    options.limit = 1;
    auto reading = db_->query(kViews, options);
    const SqlRows rows = co_await std::move(reading);
    if (rows.isEmpty())
        co_return std::nullopt;
    // A view that cannot be read is as good as none: the next compression writes a new one.
    std::optional<CompactionView> view = RowReading::convertRow<CompactionView>(
        rows.first(), [](const SqlRow& row) { return CompactionView::fromRow(row); }, "compaction_views",
        "conversation_id");
    co_return view;
}

QCoro::Task<void> SqliteCompactionViewStore::save(CompactionView view)
{
    const qint64 now = Clock::instance().nowMs();
    // The stored time is read and the row replaced in one transaction, so no other write falls
    // between them. Capturing the view by reference works because this coroutine's frame holds it
    // until the job is awaited.
    auto writing = db_->transaction([&view, now](SqlExecutor& sql) {
        qint64 stamp = now;
        const SqlRows stored = sql.rawQuery(
            QStringLiteral("SELECT updated_at FROM compaction_views WHERE conversation_id = ? LIMIT 1"),
            { view.conversationId() });
        // With the clock at 1000, a stored 1500 gives 1501 and a stored 900 gives 1000. A stored
        // value that is not a number is ignored.
        if (!stored.isEmpty()) {
            bool number = false;
            const qint64 before = stored.first().value(QStringLiteral("updated_at")).toLongLong(&number);
            if (number && before >= stamp)
                stamp = before + 1;
        }
        CompactionView::Fields stamped = view.fields();
        stamped.updatedAt = QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC);
        sql.insert(kViews, CompactionView(std::move(stamped)).toRow(), ConflictAlgorithm::replace);
    });
    // A failed write throws here, so no change is announced for it.
    co_await std::move(writing);
    announce(view.conversationId());
}

QCoro::Task<void> SqliteCompactionViewStore::saveArrived(CompactionView view)
{
    auto writing = db_->insert(kViews, view.toRow(), ConflictAlgorithm::replace);
    co_await std::move(writing);
    announce(view.conversationId());
}

QCoro::Task<void> SqliteCompactionViewStore::clearView(QString conversationId, QString deviceId)
{
    // The row is overwritten, not deleted, so the clearing carries a stamp past that of the view
    // it replaces.
    auto saving
        = save(CompactionView::create(conversationId, deviceId, {}, {}, CompressionLevel::medium, {}));
    co_await std::move(saving);
}

void SqliteCompactionViewStore::dispose()
{
    disposed_ = true;
}

void SqliteCompactionViewStore::announce(const QString& conversationId)
{
    if (!disposed_)
        Q_EMIT viewChanged(conversationId);
}
