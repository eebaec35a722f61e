/*
 * Turns one column of the current row into a QVariant, choosing by the type SQLite reports for
 * that value, not by the column's declared type.
 */
#include "core/sql_column_value.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

QVariant sqlColumnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return QVariant::fromValue<double>(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // Must come before the length is asked for, since the byte count belongs to the UTF-8 form
        // fetched here.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QByteArray(data, sqlite3_column_bytes(statement, column));
    }
    default:
        return {};
    }
}
