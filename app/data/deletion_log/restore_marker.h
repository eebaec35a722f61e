#pragma once

#include <QString>

#include <optional>

class SqlExecutor;

// The mark a restore leaves in the database, in the same transaction as the rows it restored:
// one row naming the restore. The deletion log that goes with the restored rows is saved aside
// under the same name before the rows are committed, so after a crash at any point the two
// stores can be told apart: a log whose mark the database holds belongs to the data there; one
// whose mark it lacks belongs to a restore that never happened.
namespace RestoreMarker {

// The table, created when missing (outside any transaction, before the restore starts, so the
// restore's own file cannot define it).
void ensureTable(SqlExecutor& sql);
// Records `marker` as the restore the live rows came from; run inside the restore's transaction.
void write(SqlExecutor& sql, const QString& marker);
// The last restore's mark; none when no restore has left one.
std::optional<QString> read(SqlExecutor& sql);

} // namespace RestoreMarker
