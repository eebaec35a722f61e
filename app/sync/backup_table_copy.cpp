#include "sync/backup_table_copy.h"

#include "core/database_error.h"
#include "core/sql_executor.h"
#include "data/deletion_log/held_tombstones.h"
#include "data/store/incoming_columns.h"
#include "sync/backup_error.h"
#include "sync/database_file_check.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

const QString kAlias = QStringLiteral("backup");

// Used on failure paths, where the first error is the one to report.
void detachQuietly(SqlExecutor& sql)
{
    try {
        sql.detachDatabase(kAlias);
    } catch (...) {
        // The error that brought us here is the one reported.
    }
}

void requireDatabaseFile(const QString& path)
{
    if (!QFile::exists(path))
        throw BackupError(QStringLiteral("备份文件不存在: ") + path);
    if (!DatabaseFileCheck::hasSqliteHeader(path))
        throw BackupError(QStringLiteral("所选文件不是有效的数据库备份，已取消回溯，当前数据未改动。"));
}

// Reads an identifier at `pos` (bare, "double", `back`, [bracket] or 'single' quoted) and
// moves `pos` behind it; empty when there is none.
QString readIdentifier(const QString& text, qsizetype& pos)
{
    if (pos >= text.size())
        return {};
    const QChar open = text.at(pos);
    QChar close;
    if (open == QLatin1Char('"') || open == QLatin1Char('`') || open == QLatin1Char('\''))
        close = open;
    else if (open == QLatin1Char('['))
        close = QLatin1Char(']');
    if (!close.isNull()) {
        QString name;
        qsizetype i = pos + 1;
        while (i < text.size()) {
            const QChar c = text.at(i);
            if (c == close) {
                // A doubled closing quote stands for itself (not inside brackets).
                if (close != QLatin1Char(']') && i + 1 < text.size() && text.at(i + 1) == close) {
                    name += c;
                    i += 2;
                    continue;
                }
                pos = i + 1;
                return name;
            }
            name += c;
            ++i;
        }
        return {};
    }
    qsizetype i = pos;
    while (i < text.size()
        && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_') || text.at(i) == QLatin1Char('$')
            || text.at(i).unicode() > 0x7f))
        ++i;
    const QString name = text.mid(pos, i - pos);
    pos = i;
    return name;
}

// Whether the text holds one statement: no ";" outside quotes and comments, except at the end.
bool isSingleStatement(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')
            || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            const qsizetype end = text.indexOf(close, i + 1);
            if (end < 0)
                return false;
            i = end; // a doubled quote simply reopens at the next character
        } else if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
            if (end < 0)
                return true;
            i = end;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return false;
            i = end + 1;
        } else if (c == QLatin1Char(';')) {
            return text.mid(i + 1).trimmed().isEmpty();
        }
    }
    return true;
}

QStringList columnsOf(SqlExecutor& sql, const QString& schema, const QString& table)
{
    // pragma_table_info takes the table and the schema as bound arguments.
    const SqlRows rows
        = sql.rawQuery(QStringLiteral("SELECT name FROM pragma_table_info(?, ?)"), { table, schema });
    QStringList names;
    for (const SqlRow& row : rows)
        names << row.value(QStringLiteral("name")).toString();
    return names;
}

struct BackupSchema {
    QStringList names;
    QHash<QString, QString> definitions;
};

BackupSchema readSchema(SqlExecutor& sql)
{
    // Names and definitions in one read; rows without a name are of no use.
    const SqlRows rows
        = sql.rawQuery(QStringLiteral("SELECT name, sql FROM backup.sqlite_master WHERE type='table' "
                                      "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%_fts%'"));
    BackupSchema schema;
    for (const SqlRow& row : rows) {
        const QString name = row.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        schema.names << name;
        const QString definition = row.value(QStringLiteral("sql")).toString();
        if (!definition.isEmpty())
            schema.definitions.insert(name, definition);
    }
    return schema;
}

void rollbackQuietly(SqlExecutor& sql)
{
    if (!sql.inTransaction())
        return;
    try {
        sql.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // The copy's own error is the one worth reporting.
    }
}

// Everything about the attached file's schema that is checked before a single live row changes
// (its pages were checked by checkFile). A crafted schema SQLite itself refuses to load fails
// here.
BackupSchema readAndCheckSchema(SqlExecutor& sql)
{
    BackupSchema schema;
    try {
        schema = readSchema(sql);
    } catch (const DatabaseError&) {
        throw BackupError(QStringLiteral("备份文件已损坏或结构异常，已取消回溯，当前数据未改动。"));
    }
    bool ours = false;
    for (const QString& table : BackupTableCopy::appTables())
        ours = ours || schema.names.contains(table);
    if (!ours)
        throw BackupError(QStringLiteral("所选数据库不是 Morrowick 的数据，已取消回溯，当前数据未改动。"));
    // Every definition that might be run is checked before anything is written, and so is
    // every table that could not be copied for want of a value nothing stands in for.
    for (const QString& name : std::as_const(schema.names)) {
        if (BackupTableCopy::localTables().contains(name))
            continue;
        if (columnsOf(sql, QStringLiteral("main"), name).isEmpty()) {
            if (schema.definitions.contains(name)
                && !BackupTableCopy::isPlainCreateTable(schema.definitions.value(name), name))
                throw BackupError(QStringLiteral("备份文件中的表结构不安全（") + name
                    + QStringLiteral("），已拒绝回溯，当前数据未改动。"));
            continue;
        }
        const IncomingColumns::Plan plan = IncomingColumns::plan(sql, kAlias, name);
        if (plan.fromFile > 0 && !plan.missing.isEmpty())
            throw BackupError(
                QStringLiteral("备份文件中的表 %1 缺少必需的列（%2），已取消回溯，当前数据未改动。")
                    .arg(name, plan.missing.join(QStringLiteral("、"))));
    }
    return schema;
}

void copyTables(SqlExecutor& sql, const std::function<void(SqlExecutor&)>& beforeCommit,
    const BackupTableCopy::LiveRowRule* liveRows)
{
    const BackupSchema schema = readAndCheckSchema(sql);
    const QStringList& names = schema.names;
    const QHash<QString, QString>& definitions = schema.definitions;
    sql.execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        for (const QString& name : names) {
            // This installation's own: what a file brings of it is no record of anything here.
            if (BackupTableCopy::localTables().contains(name))
                continue;
            QStringList live = columnsOf(sql, QStringLiteral("main"), name);
            if (liveRows && !live.isEmpty() && liveRows->tables.contains(name))
                continue;
            if (live.isEmpty() && definitions.contains(name)) {
                sql.execute(definitions.value(name));
                live = columnsOf(sql, QStringLiteral("main"), name);
            }
            if (live.isEmpty())
                continue;
            const IncomingColumns::Plan plan = IncomingColumns::plan(sql, kAlias, name);
            if (plan.fromFile == 0)
                continue;
            const QString quoted = SqlExecutor::quoteIdentifier(name);
            sql.clearTable(name);
            // OR ROLLBACK: a broken constraint ends the whole transaction at once, which is what
            // a failed copy does anyway. A statement that could fail on its own would keep the
            // old content of every page it reuses in a statement journal, so the rows freed just
            // above would be written out a second time, into a temporary file.
            if (plan.asStored) {
                // The same columns in the same order, nothing to fill in: the plain form lets
                // SQLite copy the rows and their index entries as they are stored, several times
                // faster than inserting them one by one.
                sql.execute(
                    QStringLiteral("INSERT OR ROLLBACK INTO main.%1 SELECT * FROM backup.%1").arg(quoted));
                continue;
            }
            const QString condition = IncomingColumns::requiredCondition(plan);
            if (!plan.required.isEmpty()) {
                const SqlRows left = sql.rawQuery(
                    QStringLiteral("SELECT COUNT(*) FROM backup.%1 WHERE NOT (%2)").arg(quoted, condition));
                const qint64 count = left.isEmpty() ? 0 : left.first().first().toLongLong();
                // Rows the app could not read back; the rest of the table is what matters.
                if (count > 0)
                    qWarning().noquote()
                        << "Restore left out" << count << "rows of" << name << "that lack a required value";
            }
            sql.execute(
                QStringLiteral("INSERT OR ROLLBACK INTO main.%1 (%2) SELECT %3 FROM backup.%1 WHERE %4")
                    .arg(quoted, plan.columns.join(QStringLiteral(", ")), IncomingColumns::selectList(plan),
                        condition),
                plan.args);
        }
        if (liveRows && liveRows->settle)
            liveRows->settle(sql, kAlias);
        if (beforeCommit)
            beforeCommit(sql);
        sql.execute(QStringLiteral("COMMIT"));
    } catch (const DatabaseError& error) {
        rollbackQuietly(sql);
        throw BackupError(QStringLiteral("写入数据库失败，本次回溯已撤销，当前数据未改动（") + error.message()
            + QStringLiteral("）。"));
    } catch (...) {
        rollbackQuietly(sql);
        throw;
    }
}

} // namespace

QStringList BackupTableCopy::appTables()
{
    return { QStringLiteral("conversations"), QStringLiteral("conversation_settings"),
        QStringLiteral("session_summaries"), QStringLiteral("chat_messages"),
        QStringLiteral("conflict_records"), QStringLiteral("important_memories"),
        QStringLiteral("memory_conflicts"), QStringLiteral("compaction_views") };
}

QStringList BackupTableCopy::localTables()
{
    return { HeldTombstones::table() };
}

bool BackupTableCopy::isPlainCreateTable(const QString& createSql, const QString& table)
{
    static const QRegularExpression head(
        QStringLiteral("^\\s*CREATE\\s+TABLE\\s+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ifNotExists(
        QStringLiteral("^IF\\s+NOT\\s+EXISTS\\s+"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = head.match(createSql);
    if (!match.hasMatch())
        return false;
    qsizetype pos = match.capturedEnd();
    const QRegularExpressionMatch guard = ifNotExists.match(createSql.mid(pos));
    if (guard.hasMatch())
        pos += guard.capturedEnd();
    const QString name = readIdentifier(createSql, pos);
    if (name != table)
        return false;
    while (pos < createSql.size() && createSql.at(pos).isSpace())
        ++pos;
    // A column list must follow at once: no "schema.name", no "AS SELECT"; and nothing may
    // follow the definition.
    return pos < createSql.size() && createSql.at(pos) == QLatin1Char('(') && isSingleStatement(createSql);
}

void BackupTableCopy::checkFile(const QString& path)
{
    switch (DatabaseFileCheck::check(path)) {
    case DatabaseFileVerdict::intact:
        return;
    case DatabaseFileVerdict::missing:
    case DatabaseFileVerdict::notDatabase:
        requireDatabaseFile(path);
        break;
    case DatabaseFileVerdict::unopenable:
        break;
    case DatabaseFileVerdict::unreadable:
        throw BackupError(QStringLiteral("备份文件已损坏或结构异常，已取消回溯，当前数据未改动。"));
    case DatabaseFileVerdict::damaged:
        throw BackupError(QStringLiteral("备份文件已损坏，已取消回溯，当前数据未改动。"));
    }
    throw BackupError(QStringLiteral("备份文件已损坏或无法打开，已取消回溯，当前数据未改动。"));
}

void BackupTableCopy::restoreFrom(SqlExecutor& sql, const QString& path,
    const std::function<void(SqlExecutor&)>& beforeCommit, const LiveRowRule* liveRows)
{
    requireDatabaseFile(path);
    try {
        sql.attachDatabase(path, kAlias);
    } catch (const DatabaseError&) {
        throw BackupError(QStringLiteral("备份文件已损坏或无法打开，已取消回溯，当前数据未改动。"));
    }
    try {
        copyTables(sql, beforeCommit, liveRows);
    } catch (...) {
        detachQuietly(sql);
        throw;
    }
    sql.detachDatabase(kAlias);
}
