#include "data/deletion_log/restore_marker.h"

#include "core/sql_executor.h"

namespace {

const QString kTable = QStringLiteral("restore_marker");

} // namespace

void RestoreMarker::ensureTable(SqlExecutor& sql)
{
    // One row at most: only the last restore counts.
    sql.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY CHECK (id = 1), "
                               "marker TEXT NOT NULL)")
                    .arg(kTable));
}

void RestoreMarker::write(SqlExecutor& sql, const QString& marker)
{
    ensureTable(sql);
    // Whatever rows the restored file brought for this table are replaced: its mark is the
    // file's history, not this restore.
    sql.execute(QStringLiteral("DELETE FROM main.%1").arg(kTable));
    sql.execute(QStringLiteral("INSERT INTO main.%1 (id, marker) VALUES (1, ?)").arg(kTable), { marker });
}

std::optional<QString> RestoreMarker::read(SqlExecutor& sql)
{
    const SqlRows exists = sql.rawQuery(
        QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?"), { kTable });
    if (exists.isEmpty())
        return std::nullopt;
    const SqlRows rows = sql.rawQuery(QStringLiteral("SELECT marker FROM main.%1 WHERE id = 1").arg(kTable));
    if (rows.isEmpty())
        return std::nullopt;
    const QString marker = rows.first().value(QStringLiteral("marker")).toString();
    if (marker.isEmpty())
        return std::nullopt;
    return marker;
}
