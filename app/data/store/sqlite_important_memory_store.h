#pragma once

#include "core/database.h"
#include "data/store/important_memory_store.h"

#include <QList>

#include <memory>

class KillerFileStore;

// ImportantMemoryStore over the tables `important_memories` and `memory_conflicts`.
class SqliteImportantMemoryStore : public ImportantMemoryStore {
    Q_OBJECT
public:
    // Creates the tables when missing and adds the columns older files lack. `deviceId` is this
    // device: deletions are versions written by it, and its entry in versions that arrive from
    // elsewhere raises its counter. With `counterFile`, this device's write counter starts from
    // that file, as the message store's opening starts it (`deletionLog` may be null).
    static QCoro::Task<std::shared_ptr<SqliteImportantMemoryStore>> open(std::shared_ptr<Database> db,
        QString deviceId, QString counterFile = {}, const KillerFileStore* deletionLog = nullptr);

    QCoro::Task<MergeResult> insertOrMerge(ImportantMemory memory) override;
    QCoro::Task<QList<ImportantMemory>> readAll(QString conversationId) override;
    std::unique_ptr<MemoryListWatch> watchAll(QString conversationId) override;
    QCoro::Task<void> deleteMemory(QString memoryId) override;
    QCoro::Task<int> deleteAll(QString conversationId) override;
    QCoro::Task<int> deleteCovered(QString conversationId, SeenWrites seen) override;
    QCoro::Task<QList<ImportantMemory>> searchAcrossConversations(
        QStringList keywords, QStringList conversationIds) override;
    void dispose() override;

    // The version both devices keep when two versions of one memory are concurrent, whichever
    // side merges: a deleted version wins unless the other holds an edit it had not seen; of two
    // live ones, the one holding an edit the other had not seen; of two uses, the one used or
    // created later; else the one edited by the larger device id. The kept version carries both
    // vectors (version and edit) merged and the later use of the two, so the next exchange finds
    // the two rows equal.
    static ImportantMemory convergedVersion(const ImportantMemory& a, const ImportantMemory& b);

    std::shared_ptr<Database> database() const { return db_; }

private:
    SqliteImportantMemoryStore(std::shared_ptr<Database> db, QString deviceId);
    void announce(const QString& conversationId);
    static QCoro::Task<QList<ImportantMemory>> readLiveOf(
        std::shared_ptr<Database> db, QString conversationId);

    std::shared_ptr<Database> db_;
    QString deviceId_;
    bool disposed_ = false;
};
