#include "core/platform_db_snapshot_adapter.h"

#include "base/di/provider_container.h"

namespace {

const QString kSource = QStringLiteral("snapshot_source");

enum class Flush { toDisk, none };

// VACUUM INTO builds its copy in a page cache as large as that of the schema it copies. The
// live schema's is 64 MiB, so a whole copy of a large database would sit in freshly allocated
// memory before its first page reached the file; and shrinking that cache for the copy would
// throw away the pages the merges and searches after it need. So the copy reads the live file
// through a second attachment of it with a small cache of its own: it streams out while it is
// built (a backup of 100,000 messages a fifth faster, a sync's copy of 100 MB a third), and the
// live schema keeps its cache. The attachment reads the last committed state, as the live
// schema would, since no transaction is open on the connection between jobs.
void vacuumThroughSecondAttachment(
    SqlExecutor& sql, const QString& livePath, const QString& targetPath, Flush flush)
{
    sql.attachDatabase(livePath, kSource);
    try {
        sql.execute(QStringLiteral("PRAGMA snapshot_source.cache_size=-2048"));
        // VACUUM INTO writes its target with the synchronous level of the schema it copies.
        sql.execute(flush == Flush::toDisk ? QStringLiteral("PRAGMA snapshot_source.synchronous=FULL")
                                           : QStringLiteral("PRAGMA snapshot_source.synchronous=OFF"));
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

// A database held in memory has no file to attach: it is copied by the live schema itself,
// at the connection's own synchronous level, lowered for this copy alone when nothing needs to
// wait for the disk.
void vacuumLiveSchema(SqlExecutor& sql, const QString& targetPath, Flush flush)
{
    if (flush == Flush::toDisk) {
        sql.execute(QStringLiteral("VACUUM INTO ?"), { targetPath });
        return;
    }
    const SqlRows level = sql.rawQuery(QStringLiteral("PRAGMA synchronous"));
    const int previous = level.isEmpty() ? 2 : level.first().first().toInt();
    sql.execute(QStringLiteral("PRAGMA synchronous=OFF"));
    try {
        sql.execute(QStringLiteral("VACUUM INTO ?"), { targetPath });
    } catch (...) {
        sql.execute(QStringLiteral("PRAGMA synchronous=") + QString::number(previous));
        throw;
    }
    sql.execute(QStringLiteral("PRAGMA synchronous=") + QString::number(previous));
}

void writeCopy(SqlExecutor& sql, const QString& targetPath, Flush flush)
{
    // The file of the live schema, absolute; empty for a database held in memory.
    const SqlRows files
        = sql.rawQuery(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
    const QString livePath = files.isEmpty() ? QString() : files.first().first().toString();
    if (livePath.isEmpty())
        vacuumLiveSchema(sql, targetPath, flush);
    else
        vacuumThroughSecondAttachment(sql, livePath, targetPath, flush);
}

} // namespace

QCoro::Task<void> PlatformDbSnapshotAdapter::writeDatabaseSnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    auto vacuum = db->run([targetPath](SqlExecutor& sql) { writeCopy(sql, targetPath, Flush::toDisk); });
    co_await std::move(vacuum);
}

QCoro::Task<void> PlatformDbSnapshotAdapter::writeTemporarySnapshot(
    std::shared_ptr<Database> db, QString targetPath) const
{
    // Nothing waits for the disk to take every page of a copy that lives only while one step
    // uses it: a copy of 100 MB is read back or sent long before it would matter.
    auto vacuum = db->run([targetPath](SqlExecutor& sql) { writeCopy(sql, targetPath, Flush::none); });
    co_await std::move(vacuum);
}

const di::Provider<std::shared_ptr<const DbSnapshotAdapter>> dbSnapshotAdapterProvider(
    "dbSnapshotAdapterProvider", [](di::Ref) -> std::shared_ptr<const DbSnapshotAdapter> {
        static const auto adapter = std::make_shared<const PlatformDbSnapshotAdapter>();
        return adapter;
    });
