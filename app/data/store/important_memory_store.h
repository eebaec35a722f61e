#pragma once

#include "data/deletion_log/seen_writes.h"
#include "data/models/important_memory.h"
#include "data/models/merge_result.h"
#include "data/store/store_list_watch.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

using MemoryListWatch = StoreListWatch<ImportantMemory>;

// The long-term memory points of every conversation. Its writes are announced after they have
// completed: memoriesChanged carries the conversation id, memoryConflictsChanged nothing. Its
// watches follow the database's write notice instead (TableFollow), which hears every writer.
class ImportantMemoryStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Inserts a new id, replaces the row with a newer version, skips an older or equal one.
    // Concurrent versions are filed as a memory conflict and both devices settle on the same
    // row (see SqliteImportantMemoryStore::convergedVersion); the result then has no flag set.
    virtual QCoro::Task<MergeResult> insertOrMerge(ImportantMemory memory) = 0;
    // The conversation's live memories, most important first, then newest first.
    virtual QCoro::Task<QList<ImportantMemory>> readAll(QString conversationId) = 0;
    // The readAll list now and again after every write to that conversation's memory points,
    // by whoever (one read per write, in order). Started already: connect before control returns to the
    // event loop. Delete the watch to stop listening; it finishes when the store is disposed.
    virtual std::unique_ptr<MemoryListWatch> watchAll(QString conversationId) = 0;
    // Marks the memory deleted (a newer version by this device) so that no sync brings it back;
    // an unknown or already deleted id changes nothing and announces nothing.
    virtual QCoro::Task<void> deleteMemory(QString memoryId) = 0;
    // Marks every live memory of the conversation deleted and drops its memory conflicts;
    // yields how many memories were marked.
    virtual QCoro::Task<int> deleteAll(QString conversationId) = 0;
    // Marks deleted each live memory of the conversation whose version `seen` covers (what a
    // deletion of the whole conversation had seen, where the conversation stays because something
    // in it is newer), dropping its memory conflict; how many went.
    virtual QCoro::Task<int> deleteCovered(QString conversationId, SeenWrites seen) = 0;
    // Up to 20 live memories of the given conversations whose summary or tags contain one of the
    // keywords literally, most important first.
    virtual QCoro::Task<QList<ImportantMemory>> searchAcrossConversations(
        QStringList keywords, QStringList conversationIds)
        = 0;
    // Stops announcing; open watches finish.
    virtual void dispose() = 0;

Q_SIGNALS:
    void memoriesChanged(const QString& conversationId);
    void memoryConflictsChanged();
    void closed();
};
