/*
 * Builds the world a backup screen test runs in: an opened database with its schema, preferences
 * kept in a JSON file, secrets stored through those preferences, a deletion log and scripted file
 * dialogs. SetUp hands these same objects to a provider container through overrides, so what a
 * test writes straight into db or prefs is what the screens read through their providers. The
 * helpers work from both ends: addMessages writes rows behind the UI, service() resolves the
 * backup service through the container, and messageCount and toastText read back what happened.
 */
#pragma once

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "support/qt_helpers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "ui/kit_fixture.h"

#include <QDir>

// The kit's window stand-in with a provider container over a database, preferences and secrets
// of the test's own data root, and scripted file dialogs.
class BackupScreenTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        const QDir home(TestHomeListener::home());
        db = await(Database::open(home.filePath(QStringLiteral("databases/morrowick.db"))));
        // The schema has to exist before a test starts, as addMessages inserts into its tables
        // straight away.
        await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        prefs = SharedPreferences::open(home.filePath(QStringLiteral("preferences.json")));
        // Needs prefs to be open already. The key is 32 bytes long, the size AES-256 takes.
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
        await(deletionLog.attach(prefs));
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        container = std::make_unique<di::ProviderContainer>();
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(
            sharedPrefsProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<SharedPreferences>> {
                std::shared_ptr<SharedPreferences> same = prefs;
                co_return same;
            });
        container->overrideProvider(
            settingsRepositoryProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<SettingsRepository>> {
                // A new repository each time the provider is computed, but over the shared prefs
                // and secrets, so a rebuilt one still finds the stored values.
                co_return std::make_shared<SettingsRepository>(prefs, secrets);
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            // Backup file names carry this device name with its space replaced: tests expect
            // "Office_PC" in them.
            co_return LocalIdentity { QStringLiteral("dev-test"), QStringLiteral("Office PC") };
        });
        // The container only borrows the log, which is a member of the fixture, so it must not be
        // used after the fixture is gone.
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
    }

    void TearDown() override
    {
        KitTest::TearDown();
        // Widgets were given container.get() as a raw pointer, so the container is dropped only
        // after the kit has been torn down.
        container.reset();
        FileDialogs::setInstance(nullptr);
    }

    // Writes one conversation and n messages in one transaction: tag "A" with n = 3 gives conv-A
    // holding A0, A1 and A2. Only the conversation insert asks for replace, so use a fresh tag for
    // each call or empty the tables first.
    void addMessages(const QString& tag, int n)
    {
        await(db->transaction([tag, n](SqlExecutor& sql) {
            const QString conv = QStringLiteral("conv-") + tag;
            sql.insert(QStringLiteral("conversations"), Conversation::create(conv, tag).toRow(),
                ConflictAlgorithm::replace);
            for (int i = 0; i < n; ++i)
                sql.insert(QStringLiteral("chat_messages"),
                    ChatMessage::create(
                        tag + QString::number(i), conv, QStringLiteral("dev-a"), MessageRole::user)
                        .toRow());
        }));
    }

    int messageCount() const
    {
        // COUNT(*) yields one row even for an empty table, so first() has a row to read.
        return int(await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages")))
                       .first()
                       .value(QStringLiteral("n"))
                       .toLongLong());
    }

    std::shared_ptr<BackupService> service() { return await(container->readAsync(backupServiceProvider)); }

    // An empty string means that no toast is up, which is how tests check that nothing was said.
    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    std::shared_ptr<Database> db;
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
    KillerFileStore deletionLog;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    // Declared last and so destroyed first, ahead of the objects its overrides reach through this.
    std::unique_ptr<di::ProviderContainer> container;
};
