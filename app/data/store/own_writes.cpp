#include "data/store/own_writes.h"

#include "base/json.h"
#include "core/sql_executor.h"
#include "data/models/arriving_counters.h"
#include "data/models/device_counter.h"
#include "data/models/record_format_error.h"
#include "data/models/vector_clock.h"

#include <QStringList>

#include <algorithm>

namespace {

// A JSON path naming the device's member, or none when its id cannot stand in one.
std::optional<QString> memberPath(const QString& deviceId)
{
    if (deviceId.isEmpty() || deviceId.contains(QLatin1Char('"')) || deviceId.contains(QLatin1Char('\\')))
        return std::nullopt;
    return QStringLiteral("$.\"") + deviceId + QLatin1Char('"');
}

// `condition` on vectors that are JSON objects, false on any other row; nested, so that no JSON
// function ever reads a malformed vector (it would fail the whole statement).
QString onObjectVectors(const QString& condition)
{
    return QStringLiteral("CASE WHEN json_valid(version_vector) THEN (CASE WHEN json_type(version_vector) = "
                          "'object' THEN (%1) ELSE 0 END) ELSE 0 END")
        .arg(condition);
}

// The largest counter of `deviceId` in `table`'s vectors.
qint64 largestIn(SqlExecutor& sql, const QString& table, const QString& deviceId)
{
    const QString from = QStringLiteral(" FROM main.") + SqlExecutor::quoteIdentifier(table);
    const std::optional<QString> path = memberPath(deviceId);
    if (!path) {
        qint64 largest = 0;
        for (const SqlRow& row : sql.rawQuery(QStringLiteral("SELECT version_vector") + from)) {
            try {
                largest = std::max(largest,
                    VectorClock::parse(row.value(QStringLiteral("version_vector")).toString())
                        .counter(deviceId));
            } catch (const RecordFormatError&) {
                // Unreadable rows are passed by, as readers pass them by.
            }
        }
        return largest;
    }
    const SqlRows rows
        = sql.rawQuery(QStringLiteral("SELECT max(CASE WHEN json_valid(version_vector) THEN (CASE "
                                      "WHEN json_type(version_vector) = 'object' THEN "
                                      "CAST(json_extract(version_vector, ?) AS INTEGER) END) END) "
                                      "AS largest")
                + from,
            { *path });
    if (rows.isEmpty() || rows.first().isEmpty())
        return 0;
    return std::clamp(rows.first().first().toLongLong(), qint64(0), VectorClock::kMaxCounter);
}

// Holds every entry of the device in `table` past what `arriving` allows (entries past even
// what a clock reads are held too, so the row reads again).
void holdIn(SqlExecutor& sql, const QString& table, ArrivingCounters& arriving)
{
    const QString quoted = QStringLiteral("main.") + SqlExecutor::quoteIdentifier(table);
    const std::optional<QString> path = memberPath(arriving.deviceId());
    if (path) {
        sql.execute(QStringLiteral("UPDATE ") + quoted
                + QStringLiteral(" SET version_vector = json_set(version_vector, ?, ?) WHERE ")
                + onObjectVectors(QStringLiteral("CAST(json_extract(version_vector, ?) AS INTEGER) > ?")),
            { *path, arriving.limit(), *path, arriving.limit() });
        return;
    }
    for (const SqlRow& row : sql.rawQuery(QStringLiteral("SELECT rowid, version_vector FROM ") + quoted)) {
        try {
            const std::optional<VectorClock> held
                = arriving.held(VectorClock::parse(row.value(QStringLiteral("version_vector")).toString()));
            if (held)
                sql.execute(QStringLiteral("UPDATE ") + quoted
                        + QStringLiteral(" SET version_vector = ? WHERE rowid = ?"),
                    { held->serialize(), row.value(QStringLiteral("rowid")) });
        } catch (const RecordFormatError&) {
            // Left as it is, as readers pass it by.
        }
    }
}

// The tables whose rows carry version vectors, as far as they exist yet.
QStringList versionedTables(SqlExecutor& sql)
{
    QStringList present;
    for (const QString& table : { QStringLiteral("chat_messages"), QStringLiteral("important_memories"),
             QStringLiteral("session_summaries") }) {
        if (!sql.rawQuery(
                    QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?"),
                    { table })
                 .isEmpty())
            present.append(table);
    }
    return present;
}

bool tableExists(SqlExecutor& sql, const QString& table)
{
    return !sql.rawQuery(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?"),
                   { table })
                .isEmpty();
}

// The counter of `deviceId` in one stored conflict version (a record's map as JSON text, its
// vector as text or as an object); 0 for a version that cannot be read, as readers pass it by.
qint64 counterInVersion(const QVariant& text, const QString& deviceId)
{
    try {
        const Json version = jsonParse(text.toString());
        if (!version.is_object())
            return 0;
        const auto found = version.find("version_vector");
        if (found == version.end())
            return 0;
        return VectorClock::readField(&*found, "conflict", "version_vector").counter(deviceId);
    } catch (const JsonParseError&) {
        return 0;
    } catch (const RecordFormatError&) {
        return 0;
    }
}

// The largest counter of `deviceId` in both versions of every conflict of `table`: a version this
// device wrote and then set aside for the other one is still its write.
qint64 largestInConflicts(SqlExecutor& sql, const QString& table, const QString& deviceId)
{
    if (!tableExists(sql, table))
        return 0;
    qint64 largest = 0;
    for (const SqlRow& row : sql.rawQuery(
             QStringLiteral("SELECT version_a, version_b FROM main.") + SqlExecutor::quoteIdentifier(table)))
        for (const char* column : { "version_a", "version_b" })
            largest = std::max(largest, counterInVersion(row.value(QLatin1String(column)), deviceId));
    return std::clamp(largest, qint64(0), VectorClock::kMaxCounter);
}

} // namespace

qint64 OwnWrites::largestCounter(SqlExecutor& sql, const QString& deviceId)
{
    if (deviceId.isEmpty())
        return 0;
    qint64 largest = 0;
    for (const QString& table : versionedTables(sql))
        largest = std::max(largest, largestIn(sql, table, deviceId));
    for (const QString& table : { QStringLiteral("conflict_records"), QStringLiteral("memory_conflicts") })
        largest = std::max(largest, largestInConflicts(sql, table, deviceId));
    return largest;
}

void OwnWrites::takeArrivedCounters(SqlExecutor& sql, const QString& deviceId)
{
    ArrivingCounters arriving(deviceId);
    if (!arriving.counts())
        return;
    for (const QString& table : versionedTables(sql)) {
        const qint64 largest = largestIn(sql, table, deviceId);
        arriving.note(largest);
        if (largest > arriving.limit())
            holdIn(sql, table, arriving);
    }
    arriving.raise();
}
