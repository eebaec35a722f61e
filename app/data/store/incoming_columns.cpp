#include "data/store/incoming_columns.h"

#include "core/sql_executor.h"
#include "data/store/store_schema.h"

#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace {

struct ColumnInfo {
    QString name;
    bool notNull = false;
    QString declaredDefault; // as written in the schema; empty when there is none
};

QList<ColumnInfo> columnsOf(SqlExecutor& sql, const QString& schema, const QString& table)
{
    const SqlRows rows = sql.rawQuery(
        QStringLiteral("SELECT name, \"notnull\" AS required, dflt_value FROM pragma_table_info(?, ?)"),
        { table, schema });
    QList<ColumnInfo> columns;
    for (const SqlRow& row : rows) {
        const QVariant fallback = row.value(QStringLiteral("dflt_value"));
        columns.append({ row.value(QStringLiteral("name")).toString(),
            row.value(QStringLiteral("required")).toLongLong() != 0,
            fallback.isNull() ? QString() : fallback.toString() });
    }
    return columns;
}

// The value of a default written as a plain literal. An expression, or NULL, stands in for
// nothing here.
std::optional<QVariant> literalValue(const QString& written)
{
    const QString text = written.trimmed();
    for (const QChar quote : { QLatin1Char('\''), QLatin1Char('"') }) {
        if (text.size() >= 2 && text.front() == quote && text.back() == quote) {
            QString inner = text.mid(1, text.size() - 2);
            inner.replace(QString(2, quote), QString(quote));
            return QVariant(inner);
        }
    }
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok)
        return QVariant(whole);
    const double real = text.toDouble(&ok);
    if (ok)
        return QVariant(real);
    return std::nullopt;
}

// The default the column was added with, for a live table created before the column existed
// elsewhere or after (the same table on another device may have gained it either way).
std::optional<QVariant> addedDefault(const QString& table, const QString& column)
{
    static const QRegularExpression defaultClause(
        QStringLiteral("\\bDEFAULT\\s+(.+)$"), QRegularExpression::CaseInsensitiveOption);
    for (const StoreSchema::ColumnDefinition& added : StoreSchema::addedColumns(table)) {
        if (added.name != column)
            continue;
        const QRegularExpressionMatch match = defaultClause.match(added.definition);
        if (match.hasMatch())
            return literalValue(match.captured(1));
    }
    return std::nullopt;
}

std::optional<QVariant> declaredDefault(const QString& table, const ColumnInfo& live)
{
    if (!live.declaredDefault.isEmpty())
        return literalValue(live.declaredDefault);
    return addedDefault(table, live.name);
}

const QString kCreated = QStringLiteral("created_at");
const QString kUpdated = QStringLiteral("updated_at");

} // namespace

IncomingColumns::Plan IncomingColumns::plan(SqlExecutor& sql, const QString& schema, const QString& table)
{
    const QList<ColumnInfo> live = columnsOf(sql, QStringLiteral("main"), table);
    const QList<ColumnInfo> stored = columnsOf(sql, schema, table);
    Plan plan;
    if (live.isEmpty() || stored.isEmpty())
        return plan;
    QHash<QString, ColumnInfo> liveByName;
    for (const ColumnInfo& column : live)
        liveByName.insert(column.name, column);
    QHash<QString, ColumnInfo> storedByName;
    for (const ColumnInfo& column : stored)
        storedByName.insert(column.name, column);

    // The value a required live column takes where the file gives none: an expression and its
    // bound values, or nothing.
    struct Fallback {
        QString expression;
        QVariantList args;
    };
    std::function<std::optional<Fallback>(const ColumnInfo&)> fallbackFor;
    // How a live column reads from the file (the file has it), filled in where it is NULL.
    const auto readColumn = [&](const ColumnInfo& column) -> std::optional<Fallback> {
        const QString quoted = SqlExecutor::quoteIdentifier(column.name);
        if (!column.notNull || storedByName.value(column.name).notNull)
            return Fallback { quoted, {} };
        const std::optional<Fallback> fallback = fallbackFor(column);
        if (!fallback)
            return std::nullopt;
        return Fallback { QStringLiteral("COALESCE(%1, %2)").arg(quoted, fallback->expression),
            fallback->args };
    };
    fallbackFor = [&](const ColumnInfo& column) -> std::optional<Fallback> {
        if (column.name == kUpdated && liveByName.contains(kCreated)) {
            const ColumnInfo created = liveByName.value(kCreated);
            if (storedByName.contains(kCreated)) {
                // A creation time that is itself NULL, with no stand-in, leaves the row out
                // anyway (see `required`); the update time then has nothing to take.
                const std::optional<Fallback> read = readColumn(created);
                return read ? read : Fallback { SqlExecutor::quoteIdentifier(kCreated), {} };
            }
            if (const std::optional<Fallback> createdFallback = fallbackFor(created))
                return createdFallback;
        }
        if (const std::optional<QVariant> value = declaredDefault(table, column))
            return Fallback { QStringLiteral("?"), { *value } };
        return std::nullopt;
    };

    bool filled = false;
    // The file's columns first, in its order: the plain copy keeps that order.
    for (const ColumnInfo& column : stored) {
        if (!liveByName.contains(column.name))
            continue;
        const ColumnInfo wanted = liveByName.value(column.name);
        const QString quoted = SqlExecutor::quoteIdentifier(column.name);
        std::optional<Fallback> read = readColumn(wanted);
        if (!read) {
            read = Fallback { quoted, {} };
            plan.required << quoted + QStringLiteral(" IS NOT NULL");
        }
        filled = filled || read->expression != quoted;
        plan.columns << quoted;
        plan.expressions << read->expression;
        plan.args << read->args;
        ++plan.fromFile;
    }
    // Then the required live columns the file lacks. Nullable ones, and ones whose default
    // SQLite alone can write, are left to the live table.
    for (const ColumnInfo& column : live) {
        if (storedByName.contains(column.name) || !column.notNull)
            continue;
        const std::optional<Fallback> fallback = fallbackFor(column);
        if (!fallback) {
            if (column.declaredDefault.isEmpty())
                plan.missing << column.name;
            continue;
        }
        filled = true;
        plan.columns << SqlExecutor::quoteIdentifier(column.name);
        plan.expressions << fallback->expression;
        plan.args << fallback->args;
    }
    QStringList liveNames;
    for (const ColumnInfo& column : live)
        liveNames << column.name;
    QStringList storedNames;
    for (const ColumnInfo& column : stored)
        storedNames << column.name;
    plan.asStored = liveNames == storedNames && !filled && plan.required.isEmpty();
    return plan;
}

QString IncomingColumns::selectList(const Plan& plan)
{
    QStringList parts;
    for (qsizetype i = 0; i < plan.columns.size(); ++i) {
        const QString& expression = plan.expressions.at(i);
        parts << (expression == plan.columns.at(i)
                ? expression
                : expression + QStringLiteral(" AS ") + plan.columns.at(i));
    }
    return parts.join(QStringLiteral(", "));
}

QString IncomingColumns::requiredCondition(const Plan& plan)
{
    return plan.required.isEmpty() ? QStringLiteral("1") : plan.required.join(QStringLiteral(" AND "));
}
