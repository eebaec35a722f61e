#pragma once

#include "core/sql_types.h"

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class SqlExecutor;

// One statement prepared once and run many times inside one job on the database worker, for
// loops over thousands of rows: values are bound by position and read by column index, without
// building a row map for every row. Lives inside the job that made it, like the executor.
class PreparedStatement {
public:
    PreparedStatement(SqlExecutor& sql, const QString& text);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // Binding, by 1-based position. Bindings stay until reset().
    void bind(int index, const QString& text);
    // Text given as its UTF-8 bytes, bound as they are.
    void bindText(int index, const QByteArray& utf8);
    void bind(int index, qint64 value);
    void bindNull(int index);
    // The value of `column` of the row `from` stands on now, whatever its type.
    void bindColumn(int index, const PreparedStatement& from, int column);

    // Steps once: true when a row is there to read, false when the statement is done.
    bool step();
    // Runs the statement to its end and resets it (bindings cleared); returns the rows changed.
    int run();
    // Makes the statement ready for a new run, its bindings cleared.
    void reset();

    // The current row, by 0-based column.
    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    bool isInteger(int column) const;
    qint64 int64At(int column) const;
    QString textAt(int column) const;
    // The column's bytes as stored (UTF-8 for text), valid until the next step or reset.
    QByteArray bytesAt(int column) const;
    // The whole current row as a map, as SqlExecutor::rawQuery yields it (for the record readers).
    SqlRow row() const;

private:
    [[noreturn]] void fail(int rc) const;

    SqlExecutor& sql_;
    sqlite3_stmt* statement_ = nullptr;
};
