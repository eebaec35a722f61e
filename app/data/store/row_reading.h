#pragma once

#include "core/sql_types.h"

#include <QDebug>
#include <QList>

#include <exception>
#include <optional>

// Turning stored rows into records for the stores' readers. A row that its record rejects
// (a hand-edited file, a row written by a newer build) is left out with a warning naming its
// table and key, so one bad row never hides the rest of a list or breaks a watch.
namespace RowReading {

inline void warnSkipped(const char* table, const SqlRow& row, const char* keyColumn, const char* reason)
{
    qWarning().noquote() << "Skipping an unreadable row of" << table << "(" << keyColumn << "="
                         << row.value(QLatin1String(keyColumn)).toString() << "):" << reason;
}

// `fromRow` converts one row and throws on a row it rejects.
template <class T, class F>
std::optional<T> convertRow(const SqlRow& row, F fromRow, const char* table, const char* keyColumn)
{
    try {
        return fromRow(row);
    } catch (const std::exception& e) {
        warnSkipped(table, row, keyColumn, e.what());
        return std::nullopt;
    }
}

template <class T, class F>
QList<T> convertRows(const SqlRows& rows, F fromRow, const char* table, const char* keyColumn)
{
    QList<T> records;
    records.reserve(rows.size());
    for (const SqlRow& row : rows) {
        if (std::optional<T> record = convertRow<T>(row, fromRow, table, keyColumn))
            records.append(std::move(*record));
    }
    return records;
}

} // namespace RowReading
