#include "core/platform_db_snapshot_adapter.h"

#include "base/di/provider_container.h"

QCoro::Task<void> PlatformDbSnapshotAdapter::writeDatabaseSnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    // The path is a bound argument, so quotes or anything else in it cannot change the statement.
    QVariantList args;
    args.append(targetPath);
    auto vacuum = db->execute(QStringLiteral("VACUUM INTO ?"), args);
    co_await std::move(vacuum);
}

QCoro::Task<void> PlatformDbSnapshotAdapter::writeTemporarySnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    // VACUUM INTO writes its target with the connection's synchronous level. One job on the
    // worker lowers it for this copy alone and puts it back, so no other statement runs
    // meanwhile: a copy of 100 MB then no longer waits for the disk to take every page.
    auto vacuum = db->run([targetPath](SqlExecutor& sql) {
        const SqlRows level = sql.rawQuery(QStringLiteral("PRAGMA synchronous"));
        const QString previous = level.isEmpty() ? QStringLiteral("2") : level.first().first().toString();
        sql.execute(QStringLiteral("PRAGMA synchronous=OFF"));
        try {
            sql.execute(QStringLiteral("VACUUM INTO ?"), { targetPath });
        } catch (...) {
            sql.execute(QStringLiteral("PRAGMA synchronous=") + QString::number(previous.toInt()));
            throw;
        }
        sql.execute(QStringLiteral("PRAGMA synchronous=") + QString::number(previous.toInt()));
    });
    co_await std::move(vacuum);
}

const di::Provider<std::shared_ptr<const DbSnapshotAdapter>> dbSnapshotAdapterProvider(
    "dbSnapshotAdapterProvider", [](di::Ref) -> std::shared_ptr<const DbSnapshotAdapter> {
        static const auto adapter = std::make_shared<const PlatformDbSnapshotAdapter>();
        return adapter;
    });
