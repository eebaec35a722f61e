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

const di::Provider<std::shared_ptr<const DbSnapshotAdapter>> dbSnapshotAdapterProvider(
    "dbSnapshotAdapterProvider", [](di::Ref) -> std::shared_ptr<const DbSnapshotAdapter> {
        static const auto adapter = std::make_shared<const PlatformDbSnapshotAdapter>();
        return adapter;
    });
