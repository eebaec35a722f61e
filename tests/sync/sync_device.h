#pragma once

#include "core/database.h"
#include "core/db_lock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/own_counter_start.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "data/store/store_schema.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "sync/snapshot_merge_service.h"

#include <QDir>
#include <QFile>

#include <memory>

// One simulated device: a data root of its own with its database, preferences, deletion log,
// the four stores and a merge service over them, as the app wires them.
struct SyncDevice {
    QString id;
    QString root;
    std::shared_ptr<Database> db;
    std::shared_ptr<SharedPreferences> prefs;
    std::unique_ptr<KillerFileStore> log;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteImportantMemoryStore> memories;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteCompactionViewStore> views;
    std::shared_ptr<DbLock> lock = std::make_shared<DbLock>();
    std::shared_ptr<SnapshotMergeService> merger;
    int snapshots = 0;

    static std::unique_ptr<SyncDevice> open(
        const QString& id, const QString& root, SnapshotMergeService::SettingsQuestion question = {})
    {
        auto device = std::make_unique<SyncDevice>();
        device->id = id;
        device->root = root;
        QDir().mkpath(root + QStringLiteral("/databases"));
        device->db = await(Database::open(root + QStringLiteral("/databases/morrowick.db")));
        // Simulated devices need no durability, and fsyncs would dominate the run.
        await(device->db->execute(QStringLiteral("PRAGMA synchronous=OFF")));
        device->prefs = SharedPreferences::open(root + QStringLiteral("/preferences.json"));
        device->log = std::make_unique<KillerFileStore>();
        await(device->log->attach(device->prefs));
        device->conversations = await(SqliteConversationStore::open(device->db, device->log.get()));
        device->messages = await(SqliteMessageStore::open(device->db, device->log.get(), id));
        device->memories = await(SqliteImportantMemoryStore::open(device->db, id));
        device->views = await(SqliteCompactionViewStore::open(device->db));
        device->merger = std::make_shared<SnapshotMergeService>(device->db,
            SnapshotMergeService::Stores {
                device->messages, device->memories, device->conversations, device->views },
            device->lock, std::make_shared<PlatformDbSnapshotAdapter>(), std::move(question));
        return device;
    }

    // This device's counter as the app starts it: from the counter file in its root, or, the first
    // time, from what its database and deletion log hold.
    QString counterFile() const { return root + QStringLiteral("/device_counter.json"); }
    void countWrites()
    {
        const OwnCounterStart counting(id, counterFile(), db->path(), log.get());
        await(db->run([counting](SqlExecutor& sql) { counting.countInJob(sql); }));
    }

    // A consistent copy of the whole database in a new file of this device's root.
    QString writeSnapshot()
    {
        const QString path = root + QStringLiteral("/snapshot-%1.db").arg(++snapshots);
        QFile::remove(path);
        PlatformDbSnapshotAdapter adapter;
        await(adapter.writeDatabaseSnapshot(db, path));
        return path;
    }

    int count(const QString& sql) const { return int(await(db->rawQuery(sql)).first().first().toLongLong()); }
};
