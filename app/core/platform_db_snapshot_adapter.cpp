#include "core/platform_db_snapshot_adapter.h"

#include "base/di/provider_container.h"

namespace {

const QString kSource = QStringLiteral("snapshot_source");

// VACUUM INTO builds its copy in a page cache as large as that of the schema it copies. The
// live schema's is 64 MiB, so a whole copy of a large database would sit in freshly allocated
// memory before its first page reached the file; and shrinking that cache for the copy would
// throw away the pages the merges and searches after it need. So the copy reads the live file
// through a second attachment of it with a small cache of its own: it streams out while it is
// built, a fifth faster at 100,000 messages, and the live schema keeps its cache. The
// attachment reads the last committed state, as the live schema would, since no transaction is
// open on the connection between jobs.
void vacuumThroughSecondAttachment(SqlExecutor& sql, const QString& livePath, const QString& targetPath)
{
    sql.attachDatabase(livePath, kSource);
    try {
        sql.execute(QStringLiteral("PRAGMA snapshot_source.cache_size=-2048"));
        sql.execute(QStringLiteral("PRAGMA snapshot_source.synchronous=FULL"));
        // The path is a bound argument, so quotes or anything else in it cannot change the
        // statement.
        sql.execute(QStringLiteral("VACUUM snapshot_source INTO ?"), { targetPath });
    } catch (...) {
        try {
            sql.detachDatabase(kSource);
        } catch (...) {
            // The copy's own error is the one worth reporting.
        }
        throw;
    }
    sql.detachDatabase(kSource);
}

void writeCopy(SqlExecutor& sql, const QString& targetPath)
{
    // The file of the live schema, absolute; empty for a database held in memory, which only
    // this connection can read.
    const SqlRows files
        = sql.rawQuery(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
    const QString livePath = files.isEmpty() ? QString() : files.first().first().toString();
    if (livePath.isEmpty())
        sql.execute(QStringLiteral("VACUUM INTO ?"), { targetPath });
    else
        vacuumThroughSecondAttachment(sql, livePath, targetPath);
}

} // namespace

QCoro::Task<void> PlatformDbSnapshotAdapter::writeDatabaseSnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    auto vacuum = db->run([targetPath](SqlExecutor& sql) { writeCopy(sql, targetPath); });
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
