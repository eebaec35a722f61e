#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

class SqlExecutor;

// One table of an attached database file (a backup, a package), read in the shape of the live
// table of the same name, so that its rows can be set beside the live rows column by column.
// Only the live columns the file holds take part: a column the file lacks (an older build's
// file) says nothing about the rows, and a row written from the file leaves it to the live table.
// A row the file holds without a value the live table requires is no part of the rows read here,
// though the file holds it all the same (see holds()).
class IncomingTable {
public:
    IncomingTable(SqlExecutor& sql, QString alias, QString table);

    // Whether both sides hold the table with columns in common.
    bool present() const { return !columns_.isEmpty(); }
    const QString& table() const { return table_; }
    // The table's name quoted, for statements on the live table.
    QString live() const;
    // The live columns the file holds, unquoted.
    const QStringList& columns() const { return columns_; }
    bool has(const QString& column) const { return columns_.contains(column); }
    // The file's table has the live table's columns in their order and every row can be copied
    // as it is stored (INSERT ... SELECT * then copies pages rather than rows).
    bool asStored() const { return asStored_; }
    // The columns a row read from the file gives the live table: those it holds, then the ones
    // the live table requires and the file lacks, filled in as a plain copy fills them.
    const QStringList& written() const { return written_; }

    // "(SELECT ... FROM <alias>.<table> WHERE ...) AS <as>"; the values bound to it are args(),
    // which go in the statement's argument list where this text stands.
    QString from(const QString& as) const;
    const QVariantList& args() const { return args_; }

    // "(<a>.c IS NOT <b>.c OR ...)" over the columns the file holds but `except`; "0" when none
    // is left.
    QString differs(const QString& a, const QString& b, const QStringList& except) const;
    // "EXISTS (SELECT 1 FROM <alias>.<table> WHERE <key> = <liveKey>)": the file holds a row of
    // that key, readable here or not.
    QString holds(const QString& key, const QString& liveKey) const;

    // Whether the attached schema `alias` holds a table of that name at all.
    static bool inFile(SqlExecutor& sql, const QString& alias, const QString& table);

private:
    QString alias_;
    QString table_;
    QStringList columns_;
    QStringList written_;
    QString select_;
    QVariantList args_;
    bool asStored_ = false;
};
