#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class SqlExecutor;

// Replaces the live database's contents with those of a database file, table by table, on
// the connection's worker. The file is attached as "backup" and detached again in every
// outcome; all changes happen in one transaction, so the live data is either left exactly as
// it was or fully replaced — also when the process dies half-way.
//
// For each table of the file (apart from SQLite's own, full-text and localTables()): a table the live
// database lacks is created from the file's definition, which must be one plain CREATE TABLE
// of exactly that name; then the live rows are replaced by the file's rows for the columns both
// sides have. Live tables the file lacks keep their rows; live columns the file lacks take
// their defaults. A value the live table requires and an older file lacks, or holds NULL in,
// takes the one IncomingColumns gives it; a row that lacks one nothing stands in for is left
// out, and a file lacking such a column entirely is refused.
namespace BackupTableCopy {

// Checks the file as every incoming database file is checked (DatabaseFileCheck: every page,
// and every index against its table), on a connection of its own, so it may run on any thread
// while the live database does other work. Throws BackupError (with the user's words) for a
// file that is missing, not a database, or damaged.
void checkFile(const QString& path);

// Tables whose live rows are not replaced but settled against the file's by `settle`, in the
// copy's transaction once the other tables are copied, with the file attached under `alias`. A
// table the live database lacks is created and filled from the file all the same.
struct LiveRowRule {
    QStringList tables;
    std::function<void(SqlExecutor& sql, const QString& alias)> settle;
};

// Copies the file into the live database. The rows and index entries are taken as the file
// stores them: run checkFile on it first. Throws BackupError (with the user's words) for a file
// that is missing, not a database, not one of ours, or carries an unsafe table definition, and
// for a failure of the copy itself. Nothing has changed in any of these cases. `beforeCommit`
// runs inside the copy's transaction, after the last table: what it writes is committed with the
// rows or not at all. With `liveRows`, its tables are settled by its rule instead.
void restoreFrom(SqlExecutor& sql, const QString& path,
    const std::function<void(SqlExecutor&)>& beforeCommit = {}, const LiveRowRule* liveRows = nullptr);

// Whether `createSql` is a single CREATE TABLE statement creating exactly `table` in the main
// schema (no schema prefix, no AS SELECT).
bool isPlainCreateTable(const QString& createSql, const QString& table);

// The app's own tables; a file holding none of them is not taken for one of ours.
QStringList appTables();
// Tables of this installation alone (the tombstones a deletion holds until the deletion log is
// saved): never taken from a file, and their live rows are the restore's caller's to settle.
QStringList localTables();

} // namespace BackupTableCopy
