/*
 * Sets up real storage for backup tests in dependency order: database and tables, preferences, the
 * deletion log attached to them, then the service over all of these. Static helpers fill or age
 * any file a test names, while the others read the live database and service. SetUp needs the home
 * folder that TestHomeListener makes at test start. Asynchronous calls go through await, so a test
 * reads as a plain sequence.
 */
#pragma once

#include "core/database.h"
#include "core/db_lock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "sync/backup_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>

// A live database with the app's tables in the test's data root, the preferences, a deletion
// log and a backup service over them, for a device named "PC".
class BackupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = QDir(TestHomeListener::home());
        db = await(Database::open(home.filePath(QStringLiteral("databases/morrowick.db"))));
        await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        prefs = SharedPreferences::open(home.filePath(QStringLiteral("preferences.json")));
        await(deletionLog.attach(prefs));
        lock = std::make_shared<DbLock>();
        service = std::make_shared<BackupService>(db, prefs, QStringLiteral("PC"), lock,
            std::make_shared<PlatformDbSnapshotAdapter>(), &deletionLog);
    }

public:
    // Creates a database file with the app's tables holding `messages` messages of one
    // conversation, each content starting with `tag`.
    static void makeAppDatabase(const QString& path, const QString& tag, int messages)
    {
        auto other = await(Database::open(path));
        fillConversation(other, tag, messages);
    }

    // Tag "S" with 2 messages gives the conversation "conv-S" and the messages "S-0" and "S-1".
    static void fillConversation(const std::shared_ptr<Database>& target, const QString& tag, int messages)
    {
        await(target->transaction([tag, messages](SqlExecutor& sql) {
            // The target may be a file just created by makeAppDatabase, which has no tables yet.
            StoreSchema::ensureAll(sql);
            const QString conv = QStringLiteral("conv-") + tag;
            // Replacing lets a repeated call with the same tag write over the conversation row
            // instead of failing on its key.
            sql.insert(QStringLiteral("conversations"), Conversation::create(conv, tag).toRow(),
                ConflictAlgorithm::replace);
            for (int i = 0; i < messages; ++i) {
                const ChatMessage m = ChatMessage::create(tag + QStringLiteral("-") + QString::number(i),
                    conv, QStringLiteral("dev-a"), MessageRole::user);
                sql.insert(QStringLiteral("chat_messages"), m.toRow());
            }
        }));
    }

protected:
    int count(const QString& table) const
    {
        // A table name cannot be a bound parameter, so it is joined into the text: pass fixed
        // names only. COUNT gives one row even for an empty table, so first() has something to
        // read.
        const SqlRows rows = await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table));
        return int(rows.first().value(QStringLiteral("n")).toLongLong());
    }

    QStringList contents() const
    {
        // Sorted as text, so lists compare equal whatever the insertion order; "S-10" comes before
        // "S-2".
        QStringList out;
        for (const SqlRow& row :
            await(db->rawQuery(QStringLiteral("SELECT content FROM chat_messages ORDER BY content"))))
            out << row.value(QStringLiteral("content")).toString();
        return out;
    }

    QString backupDir() const { return service->backupDirectory(); }

public:
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // A test may have removed the backup folder, so the parent is made again. A failed ASSERT
        // here leaves only this helper; the calling test goes on.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file closes on return, so its bytes are written out before a following age() sets
        // the time.
        file.write(bytes);
    }

    // Moves a file's modification time `seconds` into the past.
    static void age(const QString& path, int seconds)
    {
        QFile file(path);
        // Setting a file time needs an open file, and ReadWrite keeps the content that WriteOnly
        // would truncate.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    }

protected:
    QDir home;
    std::shared_ptr<Database> db;
    std::shared_ptr<SharedPreferences> prefs;
    // Declared before the service, so it is destroyed after the fixture's reference to the
    // service, which was given its address.
    KillerFileStore deletionLog;
    std::shared_ptr<DbLock> lock;
    std::shared_ptr<BackupService> service;
};
