#include "sync/database_file_check.h"

#include "core/database_error.h"
#include "core/sql_executor.h"

#include <QFile>

#include <memory>

#include <sqlite3.h>

bool DatabaseFileCheck::hasSqliteHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

DatabaseFileVerdict DatabaseFileCheck::check(const QString& path)
{
    if (!QFile::exists(path))
        return DatabaseFileVerdict::missing;
    if (!hasSqliteHeader(path))
        return DatabaseFileVerdict::notDatabase;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Closed in every outcome, after the executor has finalised its statements.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(raw, sqlite3_close_v2);
    if (opened != SQLITE_OK)
        return DatabaseFileVerdict::unopenable;
    sqlite3_busy_timeout(raw, 5000);
    // The same guards as for every foreign file the app attaches.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    SqlExecutor sql(raw);
    SqlRows check;
    try {
        // The full check, not the quick one: only it compares every index with its table. One
        // finding is enough to refuse the file, so it stops at the first.
        check = sql.rawQuery(QStringLiteral("PRAGMA integrity_check(1)"));
    } catch (const DatabaseError&) {
        return DatabaseFileVerdict::unreadable;
    }
    if (check.isEmpty() || check.first().first().toString() != QLatin1String("ok"))
        return DatabaseFileVerdict::damaged;
    return DatabaseFileVerdict::intact;
}
