/*
 * Declares a store obtained through open(), whose coroutine calls share one database and whose
 * writes are signalled until dispose().
 */
#pragma once

#include "core/database.h"
#include "data/store/compaction_view_store.h"

#include <memory>

// CompactionViewStore over the table `compaction_views`.
class SqliteCompactionViewStore : public CompactionViewStore {
    Q_OBJECT
public:
    // Creates the table when missing.
    static QCoro::Task<std::shared_ptr<SqliteCompactionViewStore>> open(std::shared_ptr<Database> db);

    QCoro::Task<std::optional<CompactionView>> get(QString conversationId) override;
    QCoro::Task<void> save(CompactionView view) override;
    // Keeps the view's own updatedAt, where save() sets a new one.
    QCoro::Task<void> saveArrived(CompactionView view) override;
    QCoro::Task<void> clearView(QString conversationId, QString deviceId) override;
    void dispose() override;

private:
    explicit SqliteCompactionViewStore(std::shared_ptr<Database> db);
    void announce(const QString& conversationId);

    std::shared_ptr<Database> db_;
    // Silences viewChanged once set and is not reset; reads and writes still run.
    bool disposed_ = false;
};
