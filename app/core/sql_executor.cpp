/*
 * Builds and runs SQL on one SQLite connection that it does not close, keeping compiled statements
 * for reuse. Helpers such as query, insert and update turn tables, columns and values into text
 * with quoted names and ? marks. That text goes through run, which finds or compiles the
 * statement, binds the arguments, steps to the end and resets. The where and orderBy fragments
 * enter the text as given, so values belong in the argument lists. Once collectWrites has been
 * called, a WriteCollector on the same connection supplies takeCommittedWrites.
 */
#include "core/sql_executor.h"

#include "core/database_error.h"
#include "core/sql_column_value.h"
#include "core/write_collector.h"

#include <QRegularExpression>

#include <algorithm>

#include <sqlite3.h>

namespace {

constexpr int kCacheLimit = 128;

QString conflictClause(ConflictAlgorithm conflict)
{
    switch (conflict) {
    case ConflictAlgorithm::replace:
        return QStringLiteral(" OR REPLACE");
    case ConflictAlgorithm::ignore:
        return QStringLiteral(" OR IGNORE");
    case ConflictAlgorithm::none:
        break;
    }
    return {};
}

// Resets a statement whatever way the step loop ends, so a cached statement is reusable.
struct ResetGuard {
    sqlite3_stmt* statement;
    ~ResetGuard()
    {
        sqlite3_reset(statement);
        // Releases the copies of bound text and blobs, which a kept statement would otherwise hold
        // until its next run.
        sqlite3_clear_bindings(statement);
    }
};

} // namespace

SqlExecutor::SqlExecutor(sqlite3* db)
    : db_(db)
{
}

SqlExecutor::~SqlExecutor()
{
    writes_.reset();
    // SQLite will not close a connection with sqlite3_close while statements on it are
    // unfinalized, so the kept ones have to go before the owner closes it.
    for (sqlite3_stmt* statement : std::as_const(cache_))
        sqlite3_finalize(statement);
}

QString SqlExecutor::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    // Doubling inner quotes keeps the name one identifier: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void SqlExecutor::fail(int rc)
{
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), rc & 0xff, sqlite3_extended_errcode(db_));
}

sqlite3_stmt* SqlExecutor::prepare(const QString& sql)
{
    // The key is the exact text, so two texts differing by one space are compiled and kept
    // separately.
    if (sqlite3_stmt* cached = cache_.value(sql))
        return cached;
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(
        db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc);
    }
    if (!statement) // only white space or a comment
        throw DatabaseError(QStringLiteral("not an SQL statement"), SQLITE_MISUSE, SQLITE_MISUSE);
    // The tail is what follows the first statement. "SELECT 1;" leaves nothing and "SELECT 1;;"
    // leaves a lone semicolon, so both pass; "SELECT 1; SELECT 2" is refused, and so is a comment
    // after the semicolon.
    if (tail && QByteArray(tail).trimmed().size() > 0 && QByteArray(tail).trimmed() != ";") {
        // Several statements in one text would silently run only the first: refuse instead.
        sqlite3_finalize(statement);
        throw DatabaseError(
            QStringLiteral("more than one SQL statement in one call"), SQLITE_MISUSE, SQLITE_MISUSE);
    }
    // A full cache is emptied whole: with 128 statements kept, the next new text finalizes them
    // all and starts over with itself. A pointer returned by prepare must therefore not be used
    // after a later prepare call.
    if (cache_.size() >= kCacheLimit) {
        for (sqlite3_stmt* old : std::as_const(cache_))
            sqlite3_finalize(old);
        cache_.clear();
    }
    cache_.insert(sql, statement);
    return statement;
}

void SqlExecutor::bindAll(sqlite3_stmt* statement, const QVariantList& args)
{
    // SQLite would run with missing arguments read as NULL, so a wrong count is stopped here
    // before anything is bound.
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != args.size())
        throw DatabaseError(
            QStringLiteral("statement expects %1 arguments, %2 given").arg(expected).arg(args.size()),
            SQLITE_RANGE, SQLITE_RANGE);
    for (int i = 0; i < args.size(); ++i) {
        const QVariant& value = args.at(i);
        const int index = i + 1;
        int rc = SQLITE_OK;
        // In Qt 6 a variant holding a null QString is not itself null, so it is bound below as
        // empty text and not as NULL.
        if (value.isNull()) {
            rc = sqlite3_bind_null(statement, index);
        } else {
            switch (value.metaType().id()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(statement, index, value.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                rc = sqlite3_bind_int64(statement, index, value.toLongLong());
                break;
            case QMetaType::ULong:
            case QMetaType::ULongLong:
                // SQLite integers are signed 64-bit, so values above the qint64 maximum wrap:
                // 18446744073709551615 is stored as -1.
                rc = sqlite3_bind_int64(statement, index, qint64(value.toULongLong()));
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(statement, index, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                rc = sqlite3_bind_blob64(
                    statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            // Other types are stored in their string form; one that has no conversion to a string
            // ends up as empty text.
            default: {
                const QByteArray text = value.toString().toUtf8();
                rc = sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()),
                    SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK)
            fail(rc);
    }
}

int SqlExecutor::run(const QString& sql, const QVariantList& args, SqlRows* rows)
{
    sqlite3_stmt* statement = prepare(sql);
    ResetGuard guard { statement };
    bindAll(statement, args);
    // The shape is read after the first step: a kept statement is compiled again there when the
    // schema changed since (another file attached under the same name), and "SELECT *" then
    // yields that file's columns, in its order.
    int columns = -1;
    QStringList names;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        // The exception takes its message from the connection before unwinding lets the guard
        // reset the statement.
        if (rc != SQLITE_ROW)
            fail(rc);
        if (rows) {
            if (columns < 0) {
                columns = sqlite3_column_count(statement);
                names.reserve(columns);
                for (int c = 0; c < columns; ++c)
                    names.append(QString::fromUtf8(sqlite3_column_name(statement, c)));
            }
            SqlRow row;
            for (int c = 0; c < columns; ++c)
                row.insert(names.at(c), sqlColumnValue(statement, c));
            rows->append(std::move(row));
        }
    }
    // Only an INSERT, UPDATE or DELETE sets this count; after other statements it is left over
    // from an earlier write, which is why rawQuery and execute ignore it.
    return sqlite3_changes(db_);
}

void SqlExecutor::execute(const QString& sql, const QVariantList& args)
{
    run(sql, args, nullptr);
}

SqlRows SqlExecutor::rawQuery(const QString& sql, const QVariantList& args)
{
    SqlRows rows;
    run(sql, args, &rows);
    return rows;
}

SqlRows SqlExecutor::query(const QString& table, const QueryOptions& options)
{
    QString sql = QStringLiteral("SELECT ");
    if (options.columns.isEmpty()) {
        sql += QLatin1Char('*');
    } else {
        QStringList quoted;
        for (const QString& column : options.columns)
            quoted.append(quoteIdentifier(column));
        sql += quoted.join(QLatin1String(", "));
    }
    sql += QLatin1String(" FROM ") + quoteIdentifier(table);
    if (!options.where.isEmpty())
        sql += QLatin1String(" WHERE ") + options.where;
    if (!options.orderBy.isEmpty())
        sql += QLatin1String(" ORDER BY ") + options.orderBy;
    if (options.limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(options.limit);
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit: offset 20
    // without a limit gives "LIMIT -1 OFFSET 20".
    if (options.offset >= 0)
        sql += (options.limit >= 0 ? QStringLiteral(" OFFSET %1") : QStringLiteral(" LIMIT -1 OFFSET %1"))
                   .arg(options.offset);
    return rawQuery(sql, options.whereArgs);
}

QString SqlExecutor::insertSql(const QString& table, const SqlRow& values, ConflictAlgorithm conflict)
{
    // Inserting many rows of one shape reuses the last text, which also lets prepare find its kept
    // statement. Sizes are compared before the names because std::equal reads as many keys from
    // values as last.columns holds.
    const InsertShape& last = lastInsert_;
    if (!last.sql.isEmpty() && last.conflict == conflict && last.table == table
        && last.columns.size() == values.size()
        && std::equal(last.columns.constBegin(), last.columns.constEnd(), values.keyBegin()))
        return last.sql;

    QString sql = QStringLiteral("INSERT") + conflictClause(conflict) + QStringLiteral(" INTO ")
        + quoteIdentifier(table);
    // An empty column list is not valid in SQLite, so a row made only of defaults needs this form.
    if (values.isEmpty()) {
        sql += QLatin1String(" DEFAULT VALUES");
    } else {
        QStringList columns;
        QStringList marks;
        for (auto it = values.keyBegin(); it != values.keyEnd(); ++it) {
            columns.append(quoteIdentifier(*it));
            marks.append(QStringLiteral("?"));
        }
        sql += QStringLiteral(" (") + columns.join(QLatin1String(", ")) + QStringLiteral(") VALUES (")
            + marks.join(QLatin1String(", ")) + QLatin1Char(')');
    }
    lastInsert_ = InsertShape { table, values.keys(), conflict, sql };
    return sql;
}

qint64 SqlExecutor::insert(const QString& table, const SqlRow& values, ConflictAlgorithm conflict)
{
    const QString sql = insertSql(table, values, conflict);
    // The values come in the same key order in which insertSql listed the columns, so each ? gets
    // its own column's value.
    const int changed = run(sql, values.values(), nullptr);
    // A row skipped by OR IGNORE changes nothing and leaves the previous insert's row id on the
    // connection, so 0 is returned in its place.
    return changed > 0 ? sqlite3_last_insert_rowid(db_) : 0;
}

int SqlExecutor::update(const QString& table, const SqlRow& values, const QString& where,
    const QVariantList& whereArgs, ConflictAlgorithm conflict)
{
    if (values.isEmpty())
        throw DatabaseError(QStringLiteral("update without values"), SQLITE_MISUSE, SQLITE_MISUSE);
    QStringList assignments;
    QVariantList args;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        assignments.append(quoteIdentifier(it.key()) + QStringLiteral(" = ?"));
        args.append(it.value());
    }
    QString sql = QStringLiteral("UPDATE") + conflictClause(conflict) + QLatin1Char(' ')
        + quoteIdentifier(table) + QStringLiteral(" SET ") + assignments.join(QLatin1String(", "));
    if (!where.isEmpty())
        sql += QLatin1String(" WHERE ") + where;
    // The condition's arguments follow the assigned values, matching the order of the marks: "SET
    // a = ?, b = ? WHERE id = ?" takes a, b, id.
    args.append(whereArgs);
    return run(sql, args, nullptr);
}

int SqlExecutor::remove(const QString& table, const QString& where, const QVariantList& whereArgs)
{
    QString sql = QStringLiteral("DELETE FROM ") + quoteIdentifier(table);
    // An empty condition deletes the rows of the whole table.
    if (!where.isEmpty())
        sql += QLatin1String(" WHERE ") + where;
    return run(sql, whereArgs, nullptr);
}

int SqlExecutor::clearTable(const QString& table)
{
    int removed = 0;
    {
        // The collector is paused while the rows go, and the inner scope ends the pause before the
        // table is noted once as a whole.
        const WriteCollector::Pause unheard(writes_.get());
        // Without "main." a temporary table of the same name would be emptied instead.
        removed = run(QStringLiteral("DELETE FROM main.") + quoteIdentifier(table), {}, nullptr);
    }
    if (writes_ && removed > 0)
        writes_->noteWholeTable(table);
    return removed;
}

SqlRows SqlExecutor::tableInfo(const QString& table)
{
    // The table-valued form takes the table name as a bound argument.
    return rawQuery(QStringLiteral("SELECT * FROM pragma_table_info(?)"), { table });
}

int SqlExecutor::userVersion()
{
    const SqlRows rows = rawQuery(QStringLiteral("PRAGMA user_version"));
    return rows.isEmpty() ? 0 : int(rows.first().value(QStringLiteral("user_version")).toLongLong());
}

void SqlExecutor::setUserVersion(int version)
{
    // PRAGMA takes no bound arguments; the value is an int formatted here, never outside text.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

void SqlExecutor::attachDatabase(const QString& path, const QString& alias)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // "copy_1" passes, while "1copy", "a-b" and an empty alias are refused.
    if (!plainName.match(alias).hasMatch())
        throw DatabaseError(QStringLiteral("invalid database alias"), SQLITE_MISUSE, SQLITE_MISUSE);
    // ATTACH takes expressions, so path and alias are bound, and a quote in the path needs no
    // escaping.
    execute(QStringLiteral("ATTACH DATABASE ? AS ?"), { path, alias });
}

void SqlExecutor::detachDatabase(const QString& alias)
{
    // SQLite refuses to detach a database that a statement is still reading; run leaves its kept
    // statements reset, so they do not stand in the way.
    execute(QStringLiteral("DETACH DATABASE ?"), { alias });
}

void SqlExecutor::collectWrites()
{
    // A second call keeps the existing collector along with what it has gathered.
    if (!writes_)
        writes_ = std::make_unique<WriteCollector>(db_);
}

void SqlExecutor::keyWritesBy(const QString& table, const QString& column)
{
    // Without a collector the call has no effect, so collectWrites has to come first.
    if (writes_)
        writes_->keyBy(table, column);
}

WrittenRows SqlExecutor::takeCommittedWrites()
{
    return writes_ ? writes_->takeCommitted() : WrittenRows();
}

bool SqlExecutor::inTransaction() const
{
    // Autocommit is off from BEGIN until the COMMIT or ROLLBACK that ends the transaction.
    return !sqlite3_get_autocommit(db_);
}

int SqlExecutor::changes() const
{
    return sqlite3_changes(db_);
}

qint64 SqlExecutor::lastInsertRowId() const
{
    // Stays at the last successful insert even when a later one was ignored; the value insert
    // returns tells the two apart.
    return sqlite3_last_insert_rowid(db_);
}
