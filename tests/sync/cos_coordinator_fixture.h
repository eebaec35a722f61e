#pragma once

#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "platform/shared_preferences.h"
#include "providers/store_providers.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "sync/backup_fixture.h"
#include "sync/backup_service.h"
#include "sync/cos_config.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"
#include "sync/sync_policy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// One device with the app's providers over a database in the test's data root, pointed at a
// local COS server under the cloud device name "PC". Temporary files go to a folder of the
// test's own, which must be empty of the coordinator's files when the test ends.
class CosCoordinatorFixture : public ::testing::Test {
public:
    static inline const QString kDevice = QStringLiteral("dev-local");

    void SetUp() override
    {
        savedTmp_ = qgetenv("TMPDIR");
        // Before TMPDIR moves: the test certificates made on the first start serve every later
        // test, so they must not land in this test's folder.
        ASSERT_TRUE(server.start());
        qputenv("TMPDIR", tmp_.path().toUtf8());
        useTestDatabase(container, db, deletionLog, kDevice);
        prefs = await(container.readAsync(sharedPrefsProvider));
        secrets = await(container.readAsync(secretStoreProvider));
        await(deletionLog.attach(prefs));
        server.configureApp(prefs, secrets);
        await(saveCosDeviceName(prefs, QStringLiteral("PC")));
        conversations = await(container.readAsync(conversationStoreProvider));
        messages = await(container.readAsync(messageStoreProvider));
        backups = await(container.readAsync(backupServiceProvider));
        coordinator = container.read(cosSyncCoordinatorProvider);
    }

    void TearDown() override
    {
        const QStringList left = QDir(tmp_.path()).entryList({ QStringLiteral("morrowick-*") }, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        qputenv("TMPDIR", savedTmp_);
        if (savedTmp_.isEmpty())
            qunsetenv("TMPDIR");
    }

    void setBehaviour(SyncPolicy policy) { container.setState(syncBehaviorProvider, policy); }

    void addMessage(const QString& conversationId, const QString& messageId, const QString& content)
    {
        if (!await(conversations->get(conversationId)))
            await(conversations->upsert(Conversation::create(conversationId, conversationId)));
        ChatMessage::CreateOptions options;
        options.id = messageId;
        await(messages->insertOrMerge(
            ChatMessage::create(content, conversationId, kDevice, MessageRole::user, options)));
    }

    // The live message contents, sorted; deleted ones carry a "~" in front.
    QStringList liveContents() const { return contentsOf(db); }

    static QStringList contentsOf(const std::shared_ptr<Database>& database)
    {
        QStringList out;
        for (const SqlRow& row : await(database->rawQuery(
                 QStringLiteral("SELECT content, deleted FROM chat_messages ORDER BY content"))))
            out << (row.value(QStringLiteral("deleted")).toInt() ? QStringLiteral("~") : QString())
                    + row.value(QStringLiteral("content")).toString();
        return out;
    }

    // A database file of another device holding one conversation "conv-<tag>" with `count`
    // messages "<tag>-0".., as bytes for the bucket.
    // `change` runs on it afterwards when given.
    QByteArray otherDatabase(const QString& tag, int count, const QString& change = {})
    {
        const QDir home(TestHomeListener::home());
        const QString path = home.filePath(QStringLiteral("other-%1.db").arg(++others_));
        const QString copy = home.filePath(QStringLiteral("other-%1-copy.db").arg(others_));
        auto other = await(Database::open(path));
        BackupFixture::fillConversation(other, tag, count);
        if (!change.isEmpty())
            await(other->execute(change));
        // A consistent single file, whatever journal the open database keeps.
        await(PlatformDbSnapshotAdapter().writeDatabaseSnapshot(other, copy));
        QFile file(copy);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    void putSnapshot(const QByteArray& bytes)
    {
        server.putObject(CosSyncService::snapshotKey(), bytes, QDateTime::currentDateTimeUtc().addSecs(-30));
    }

    // The contents of the bucket's snapshot, opened as a database.
    QStringList snapshotContents()
    {
        const std::optional<QByteArray> bytes = server.object(CosSyncService::snapshotKey());
        if (!bytes)
            return { QStringLiteral("<no snapshot>") };
        const QString path
            = QDir(TestHomeListener::home()).filePath(QStringLiteral("read-%1.db").arg(++others_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
        file.close();
        return contentsOf(await(Database::open(path)));
    }

    QStringList localBackups() const
    {
        return QDir(backups->backupDirectory())
            .entryList({ QStringLiteral("*.db") }, QDir::Files, QDir::Name);
    }

    QStringList bucketKeys(const QString& prefix) const
    {
        QStringList out;
        for (const QString& key : server.keys())
            if (key.startsWith(prefix))
                out << key;
        return out;
    }

    LocalCosServer server;
    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<BackupService> backups;
    std::shared_ptr<CosSyncCoordinator> coordinator;

private:
    QTemporaryDir tmp_;
    QByteArray savedTmp_;
    int others_ = 0;
};
