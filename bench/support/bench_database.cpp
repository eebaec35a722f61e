/*
 * Builds the data and wiring that a benchmark runs against. Environment variables are set first,
 * then a database is opened and filled, and the container is made last around that database and
 * the caller's deletion log. Seeding blocks the caller until its coroutine has finished.
 */
#include "support/bench_database.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/local_identity.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace bench {

void useTemporaryHome(const QTemporaryDir& home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QTemporaryDir removes its directory when destroyed, so the caller keeps it alive while this
    // path is in use.
    qputenv("MORROWICK_HOME", home.path().toUtf8());
}

void pump(const std::function<bool()>& done, int sliceMs)
{
    QElapsedTimer guard;
    guard.start();
    // A timeout returns just as success does, so a caller that must know checks its condition
    // again.
    while (!done() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
}

std::shared_ptr<Database> openSeededDatabase(const QString& path, std::function<void(SqlExecutor&)> seed)
{
    std::shared_ptr<Database> db;
    // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
    // frame across each suspension.
    QCoro::waitFor([](QString path, std::function<void(SqlExecutor&)> seed,
                       std::shared_ptr<Database>* out) -> QCoro::Task<void> {
        auto opening = Database::open(path);
        *out = co_await std::move(opening);
        auto filling = (*out)->transaction([&seed](SqlExecutor& sql) {
            // The tables must exist before the seed inserts into them.
            StoreSchema::ensureAll(sql);
            seed(sql);
        });
        co_await std::move(filling);
    }(path, std::move(seed), &db));
    return db;
}

void insertConversations(SqlExecutor& sql, int count, const QString& titleFormat, int pinEvery)
{
    for (int i = 0; i < count; ++i) {
        // Widening i first avoids int overflow, which would begin at i = 3580. Record 3 lands 30
        // minutes before the base.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(seedBaseMs - qint64(i) * 600'000, Qt::UTC);
        // Testing pinEvery first avoids a modulo by zero; with 5, records 0, 5 and 10 are pinned.
        const Conversation c(Conversation::Fields { .id = QStringLiteral("conv-%1").arg(i),
            .title = titleFormat.arg(i),
            .createdAt = at,
            .updatedAt = at,
            .pinned = pinEvery > 0 && i % pinEvery == 0 });
        sql.insert(QStringLiteral("conversations"), c.toRow());
    }
}

std::unique_ptr<di::ProviderContainer> makeContainer(std::shared_ptr<Database> db, KillerFileStore* log)
{
    auto container = std::make_unique<di::ProviderContainer>();
    container->overrideProvider(databaseProvider, [db](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
        std::shared_ptr<Database> same = db;
        co_return same;
    });
    container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
        co_return LocalIdentity { QString::fromLatin1(deviceId), QStringLiteral("Bench") };
    });
    // Only the raw pointer is captured, so the log must outlive its use through the container.
    container->overrideProvider(
        killerFileStoreProvider, [log](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return log; });
    return container;
}

} // namespace bench
