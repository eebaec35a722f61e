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
    // One statement for the whole set, whatever its size: a recall of thousands of messages is
    // held at a small share of what removing them costs. The rows take consecutive ids in the
    // order of the list (one insert in the deletion's own transaction, nothing else writes
    // between).
    Json array = Json::array();
    for (const KillerRecord& record : records)
        array.push_back(record.toJson());
    sql.execute(QStringLiteral("INSERT INTO main.%1 (record) SELECT value FROM json_each(?) ORDER BY key")
                    .arg(kTable),
        { jsonDumpString(array) });
    const qint64 count = qint64(records.size());
    const qint64 last = sql.lastInsertRowId();
    if (sql.changes() != count || last < count)
        throw std::runtime_error("The tombstones could not be held.");
    held.reserve(records.size());
    qint64 id = last - count;
    for (const KillerRecord& record : records)
        held.push_back({ ++id, record });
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
