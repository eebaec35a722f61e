#include "data/store/own_writes.h"

#include "core/sql_executor.h"
#include "data/models/record_format_error.h"
#include "data/models/vector_clock.h"

#include <algorithm>

namespace {

// A JSON path naming the device's member, or none when its id cannot stand in one.
std::optional<QString> memberPath(const QString& deviceId)
{
    if (deviceId.isEmpty() || deviceId.contains(QLatin1Char('"')) || deviceId.contains(QLatin1Char('\\')))
        return std::nullopt;
    return QStringLiteral("$.\"") + deviceId + QLatin1Char('"');
}

} // namespace

qint64 OwnWrites::largestCounter(SqlExecutor& sql, const QString& deviceId)
{
    if (deviceId.isEmpty())
        return 0;
    const std::optional<QString> path = memberPath(deviceId);
    if (!path) {
        qint64 largest = 0;
        for (const SqlRow& row : sql.rawQuery(QStringLiteral("SELECT version_vector FROM chat_messages"))) {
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
                                      "AS largest FROM chat_messages"),
            { *path });
    if (rows.isEmpty() || rows.first().isEmpty())
        return 0;
    return std::clamp(rows.first().first().toLongLong(), qint64(0), VectorClock::kMaxCounter);
}
