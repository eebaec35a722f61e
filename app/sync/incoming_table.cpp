/*
 * Builds the SQL text for setting an attached file's table beside the live one. The constructor
 * turns a column plan into name lists, a subselect and its bound values; the instance methods then
 * only assemble strings from these, while inFile queries the attached schema itself.
 */
#include "sync/incoming_table.h"

#include "core/sql_executor.h"
#include "data/store/incoming_columns.h"

IncomingTable::IncomingTable(SqlExecutor& sql, QString alias, QString table)
    : alias_(std::move(alias))
    , table_(std::move(table))
{
    const IncomingColumns::Plan plan = IncomingColumns::plan(sql, alias_, table_);
    // With no shared column everything stays empty: present() is false and from() has no subselect
    // to give.
    if (plan.fromFile == 0)
        return;
    // The plan's columns are the live names, quoted; the first `fromFile` of them the file holds.
    const SqlRows live
        = sql.rawQuery(QStringLiteral("SELECT name FROM pragma_table_info(?, 'main')"), { table_ });
    // Names are placed by the plan's order, not the live table's: for a plan of "b", "a" with
    // fromFile 1, written_ becomes b, a and columns_ just b.
    QStringList byPlace(plan.columns.size());
    for (const SqlRow& row : live) {
        const QString name = row.value(QStringLiteral("name")).toString();
        const qsizetype at = plan.columns.indexOf(SqlExecutor::quoteIdentifier(name));
        if (at >= 0)
            byPlace[at] = name;
    }
    for (qsizetype i = 0; i < byPlace.size(); ++i) {
        written_ << byPlace.at(i);
        if (i < plan.fromFile)
            columns_ << byPlace.at(i);
    }
    select_ = QStringLiteral("(SELECT %1 FROM %2.%3 WHERE %4)")
                  .arg(IncomingColumns::selectList(plan), alias_, SqlExecutor::quoteIdentifier(table_),
                      IncomingColumns::requiredCondition(plan));
    args_ = plan.args;
    asStored_ = plan.asStored;
}

QString IncomingTable::live() const
{
    return QStringLiteral("main.") + SqlExecutor::quoteIdentifier(table_);
}

QString IncomingTable::from(const QString& as) const
{
    return select_ + QStringLiteral(" AS ") + as;
}

QString IncomingTable::differs(const QString& a, const QString& b, const QStringList& except) const
{
    QStringList parts;
    for (const QString& column : columns_) {
        if (except.contains(column))
            continue;
        const QString quoted = SqlExecutor::quoteIdentifier(column);
        // IS NOT treats NULL as a value: NULL against 'x' gives 1 and NULL against NULL gives 0,
        // where <> would give NULL for both.
        parts << QStringLiteral("%1.%3 IS NOT %2.%3").arg(a, b, quoted);
    }
    if (parts.isEmpty())
        return QStringLiteral("0");
    return QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Queries the file's table directly rather than through select_, so rows lacking a required value
// count too. liveKey is inserted as an SQL expression, unquoted.
QString IncomingTable::holds(const QString& key, const QString& liveKey) const
{
    return QStringLiteral("EXISTS (SELECT 1 FROM %1.%2 AS f WHERE f.%3 = %4)")
        .arg(alias_, SqlExecutor::quoteIdentifier(table_), SqlExecutor::quoteIdentifier(key), liveKey);
}

bool IncomingTable::inFile(SqlExecutor& sql, const QString& alias, const QString& table)
{
    return !sql.rawQuery(QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type = 'table' AND name = ?")
                             .arg(alias),
                   { table })
                .isEmpty();
}
