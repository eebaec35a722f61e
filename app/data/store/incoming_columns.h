#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

class SqlExecutor;

// How the rows of a table in an attached database file (a backup, a package, a peer's or the
// cloud's snapshot) are read in the shape of the live table of the same name.
//
// Files of older versions lack columns added since, or hold NULL in a column a later version
// requires (a column added to an existing table could only be nullable or have a default).
// Where the live table requires a value the file does not give, the row takes the one the
// schema implies: "updated_at" the row's own "created_at"; any other column its declared
// default (the live table's, else the one the column was added with). That is what the older
// device's own upgrade makes of the same row. A required value nothing stands in for is left
// NULL: a copy leaves that row out, a reader decides about it.
namespace IncomingColumns {

struct Plan {
    QStringList columns; // quoted live column names, in the order of `expressions`
    QStringList expressions; // how each is read from the attached table
    QVariantList args; // the values bound to the expressions' placeholders, in order
    int fromFile = 0; // how many of `columns` (the first ones) the file has
    QStringList required; // conditions a row must meet to be copied ("c" IS NOT NULL)
    QStringList missing; // live columns the file lacks that nothing stands in for
    bool asStored = false; // the file's columns are the live ones in order; nothing is filled in
};

// For `table` of the attached schema `schema` against the live ("main") table of that name.
// `columns` is empty when either side has no such table.
Plan plan(SqlExecutor& sql, const QString& schema, const QString& table);

// "expression AS column, ..." for a SELECT from the attached table.
QString selectList(const Plan& plan);

// The rows a copy may take: every required value present ("1" when nothing is required).
QString requiredCondition(const Plan& plan);

} // namespace IncomingColumns
