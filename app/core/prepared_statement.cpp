/*
 * Compiles one SQL text in the constructor, keeps the statement for repeated runs and finalizes it
 * in the destructor. A round is bind, then step until it returns false with columns read between
 * steps, then reset; run does the stepping and the reset in one call. Failures while compiling,
 * binding or stepping go through fail, which turns the connection's error state into a
 * DatabaseError.
 */
#include "core/prepared_statement.h"

#include "core/database_error.h"
#include "core/sql_column_value.h"
#include "core/sql_executor.h"

#include <sqlite3.h>

PreparedStatement::PreparedStatement(SqlExecutor& sql, const QString& text)
    : sql_(sql)
{
    const QByteArray utf8 = text.toUtf8();
    const int rc = sqlite3_prepare_v3(
        sql_.handle(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        fail(rc);
    }
    // White space or a comment alone compiles without an error but yields no statement.
    if (!statement_)
        throw DatabaseError(QStringLiteral("not an SQL statement"), SQLITE_MISUSE, SQLITE_MISUSE);
}

PreparedStatement::~PreparedStatement()
{
    sqlite3_finalize(statement_);
}

void PreparedStatement::fail(int rc) const
{
    sqlite3* db = sql_.handle();
    // The low byte is the primary code: 2067, a failed UNIQUE constraint, gives 19, while the
    // extended code is passed along whole.
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db)), rc & 0xff, sqlite3_extended_errcode(db));
}

void PreparedStatement::bind(int index, const QString& text)
{
    bindText(index, text.toUtf8());
}

void PreparedStatement::bindText(int index, const QByteArray& utf8)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the temporary bytes made by bind may go
    // as soon as this returns.
    const int rc = sqlite3_bind_text64(
        statement_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(rc);
}

void PreparedStatement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK)
        fail(rc);
}

void PreparedStatement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK)
        fail(rc);
}

void PreparedStatement::bindColumn(int index, const PreparedStatement& from, int column)
{
    const int rc = sqlite3_bind_value(statement_, index, sqlite3_column_value(from.statement_, column));
    if (rc != SQLITE_OK)
        fail(rc);
}

bool PreparedStatement::step()
{
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement must be usable again after the caller has handled the error.
    sqlite3_reset(statement_);
    fail(rc);
}

int PreparedStatement::run()
{
    while (step()) { }
    // Counts the last finished INSERT, UPDATE or DELETE, so after a SELECT it is still an earlier
    // statement's number.
    const int changed = sqlite3_changes(sql_.handle());
    reset();
    return changed;
}

void PreparedStatement::reset()
{
    sqlite3_reset(statement_);
    // Resetting alone keeps old bindings, so a position left unbound in the next round would reuse
    // the previous value; cleared, it is NULL.
    sqlite3_clear_bindings(statement_);
}

int PreparedStatement::columnCount() const
{
    return sqlite3_column_count(statement_);
}

QString PreparedStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(statement_, column));
}

bool PreparedStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

bool PreparedStatement::isInteger(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}

qint64 PreparedStatement::int64At(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

QString PreparedStatement::textAt(int column) const
{
    // Text is fetched before its length, as fetching may convert the value and change the byte
    // count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

QByteArray PreparedStatement::bytesAt(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return QByteArray(data, sqlite3_column_bytes(statement_, column));
}

SqlRow PreparedStatement::row() const
{
    SqlRow values;
    const int columns = columnCount();
    for (int c = 0; c < columns; ++c)
        values.insert(columnName(c), sqlColumnValue(statement_, c));
    return values;
}
