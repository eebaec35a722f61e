/*
 * Opens a database file in the running test's home folder and overrides three providers, so that
 * code resolving them gets that database, a fixed identity and the caller's deletion log.
 */
#include "support/test_database_container.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/local_identity.h"
#include "data/deletion_log/killer_file_store.h"
#include "providers/settings_providers.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>

void useTestDatabase(di::ProviderContainer& container, std::shared_ptr<Database>& db,
    KillerFileStore& deletionLog, const QString& deviceId)
{
    db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
    // The lambda reads the caller's variable when the provider runs, not now, so a pointer
    // assigned to `db` before then is the one handed out.
    container.overrideProvider(databaseProvider, [&db](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
        std::shared_ptr<Database> same = db;
        co_return same;
    });
    container.overrideProvider(localIdentityProvider, [deviceId](di::Ref) -> QCoro::Task<LocalIdentity> {
        co_return LocalIdentity { deviceId, QStringLiteral("Test") };
    });
    container.overrideProvider(killerFileStoreProvider,
        [&deletionLog](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
}
