#include "data/deletion_log/held_tombstones.h"

#include "base/json.h"
#include "core/sql_executor.h"

#include <QDebug>

#include <stdexcept>

namespace {

const QString kTable = QStringLiteral("held_tombstones");

bool tableExists(SqlExecutor& sql)
{
    return !sql.rawQuery(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?"),
                   { kTable })
                .isEmpty();
}

} // namespace

QString HeldTombstones::table()
{
    return kTable;
}

void HeldTombstones::ensureTable(SqlExecutor& sql)
{
    sql.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS main.%1 (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "record TEXT NOT NULL)")
                    .arg(kTable));
}

std::vector<HeldTombstones::Held> HeldTombstones::hold(
    SqlExecutor& sql, const std::vector<KillerRecord>& records)
{
    std::vector<Held> held;
    if (records.empty())
        return held;
    ensureTable(sql);
    // One prepared statement for the whole set, whatever its size, run once per tombstone: a
    // recall of thousands of messages is held at a small share of what removing them costs
    // (several times cheaper than having SQLite split one JSON array of them). Each row's id is
    // the one SQLite gave it, in the deletion's own transaction.
    const QString insert = QStringLiteral("INSERT INTO main.%1 (record) VALUES (?)").arg(kTable);
    held.reserve(records.size());
    for (const KillerRecord& record : records) {
        sql.execute(insert, { jsonDumpString(record.toJson()) });
        if (sql.changes() != 1)
            throw std::runtime_error("The tombstones could not be held.");
        held.push_back({ sql.lastInsertRowId(), record });
    }
    return held;
}

std::vector<HeldTombstones::Held> HeldTombstones::readAll(SqlExecutor& sql)
{
    std::vector<Held> held;
    if (!tableExists(sql))
        return held;
    for (const SqlRow& row :
        sql.rawQuery(QStringLiteral("SELECT id, record FROM main.%1 ORDER BY id").arg(kTable))) {
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        try {
            KillerRecord record
                = KillerRecord::fromJson(jsonParse(row.value(QStringLiteral("record")).toString()));
            if (record.isValid()) {
                held.push_back({ id, std::move(record) });
                continue;
            }
        } catch (const std::exception& e) {
            qWarning() << "A held tombstone cannot be read:" << e.what();
        }
        // Unreadable: it goes with the others once they are taken in.
        held.push_back({ id, KillerRecord(QString(), QString(), std::nullopt, 0) });
    }
    return held;
}

void HeldTombstones::release(SqlExecutor& sql, const QList<qint64>& ids)
{
    if (ids.isEmpty() || !tableExists(sql))
        return;
    // Any number of ids in one bound parameter, as a JSON array.
    QStringList numbers;
    numbers.reserve(ids.size());
    for (const qint64 id : ids)
        numbers << QString::number(id);
    sql.execute(
        QStringLiteral("DELETE FROM main.%1 WHERE id IN (SELECT value FROM json_each(?))").arg(kTable),
        { QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']') });
}

void HeldTombstones::releaseAll(SqlExecutor& sql)
{
    if (tableExists(sql))
        sql.execute(QStringLiteral("DELETE FROM main.%1").arg(kTable));
}
