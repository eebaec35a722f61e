#include "core/platform_db_snapshot_adapter.h"

#include "base/di/provider_container.h"

namespace {

// VACUUM INTO builds its copy in a page cache as large as the connection's own (64 MiB): a
// whole copy of a large database then sits in freshly allocated memory before its first page
// reaches the file. In a cache of SQLite's default size the copy streams out while it is
// built, about a fifth faster at 100,000 messages. The connection gets its own size back
// afterwards, also on failure; the pages it had cached are read again when next needed.
const QString kCopyCacheSize = QStringLiteral("-2048");

void vacuumWithSmallCache(SqlExecutor& sql, const QString& targetPath)
{
    const SqlRows size = sql.rawQuery(QStringLiteral("PRAGMA cache_size"));
    const qint64 previous = size.isEmpty() ? -2000 : size.first().first().toLongLong();
    sql.execute(QStringLiteral("PRAGMA cache_size=") + kCopyCacheSize);
    try {
        // The path is a bound argument, so quotes or anything else in it cannot change the
        // statement.
        sql.execute(QStringLiteral("VACUUM INTO ?"), { targetPath });
    } catch (...) {
        sql.execute(QStringLiteral("PRAGMA cache_size=") + QString::number(previous));
        throw;
    }
    sql.execute(QStringLiteral("PRAGMA cache_size=") + QString::number(previous));
}

} // namespace

QCoro::Task<void> PlatformDbSnapshotAdapter::writeDatabaseSnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    auto vacuum = db->run([targetPath](SqlExecutor& sql) { vacuumWithSmallCache(sql, targetPath); });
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
