// The pre-update hook is declared only when SQLite is built with it, as Debian's library is; a
// library without it fails the link, never silently.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "core/write_collector.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>

WriteCollector::WriteCollector(sqlite3* db)
    : db_(db)
{
    sqlite3_preupdate_hook(db_, &WriteCollector::onPreUpdate, this);
    sqlite3_commit_hook(db_, &WriteCollector::onCommit, this);
    sqlite3_rollback_hook(db_, &WriteCollector::onRollback, this);
}

WriteCollector::~WriteCollector()
{
    sqlite3_preupdate_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
}

void WriteCollector::keyBy(const QString& table, const QString& column)
{
    Table& known = tableNamed(table.toUtf8().constData());
    const QByteArray name = column.toUtf8();
    if (known.keyColumn == name && known.keyIndex != -1)
        return;
    known.keyColumn = name;
    known.keyIndex = -1;
    lookUpKeys(schemaVersion());
}

void WriteCollector::noteWholeTable(const QString& table)
{
    Table& written = tableNamed(table.toUtf8().constData());
    written.pending.markUnkeyed();
    anyPending_ = true;
    // Outside a transaction the write has committed already.
    if (sqlite3_get_autocommit(db_))
        commitPending();
}

void WriteCollector::Written::markUnkeyed()
{
    any = true;
    unkeyed = true;
    keys.clear();
}

void WriteCollector::Written::addKey(const QByteArray& key)
{
    any = true;
    if (unkeyed)
        return;
    keys.insert(key);
    if (keys.size() > WrittenRows::maxKeys)
        markUnkeyed();
}

void WriteCollector::Written::add(const Written& other)
{
    if (!other.any)
        return;
    if (other.unkeyed) {
        markUnkeyed();
        return;
    }
    any = true;
    for (const QByteArray& key : other.keys) {
        addKey(key);
        if (unkeyed)
            return;
    }
}

WriteCollector::Pause::Pause(WriteCollector* collector)
    : collector_(collector)
{
    if (collector_)
        sqlite3_preupdate_hook(collector_->db_, nullptr, nullptr);
}

WriteCollector::Pause::~Pause()
{
    if (collector_)
        sqlite3_preupdate_hook(collector_->db_, &WriteCollector::onPreUpdate, collector_);
}

WriteCollector::Table& WriteCollector::tableNamed(const char* name)
{
    // Rows of one table usually follow each other: the table of the row before is tried first.
    if (lastTable_ < tables_.size() && std::strcmp(tables_[lastTable_].name.constData(), name) == 0)
        return tables_[lastTable_];
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (std::strcmp(tables_[i].name.constData(), name) == 0) {
            lastTable_ = i;
            return tables_[i];
        }
    }
    tables_.push_back(Table { QByteArray(name) });
    lastTable_ = tables_.size() - 1;
    return tables_.back();
}

void WriteCollector::onPreUpdate(
    void* self, sqlite3*, int op, const char* schema, const char* table, long long, long long)
{
    if (std::strcmp(schema, "main") != 0)
        return;
    static_cast<WriteCollector*>(self)->note(op, table);
}

int WriteCollector::onCommit(void* self)
{
    static_cast<WriteCollector*>(self)->commitPending();
    return 0; // the commit goes on
}

void WriteCollector::onRollback(void* self)
{
    static_cast<WriteCollector*>(self)->forgetPending();
}

void WriteCollector::note(int op, const char* name)
{
    Table& table = tableNamed(name);
    anyPending_ = true;
    table.pending.any = true;
    if (table.pending.unkeyed)
        return;
    if (table.keyColumn.isEmpty() || table.keyIndex < 0 || table.keyIndex >= sqlite3_preupdate_count(db_)) {
        table.pending.markUnkeyed();
        return;
    }
    // The row's key before (update, delete) and after (insert, update) the write.
    for (const bool before : { true, false }) {
        if ((before && op == SQLITE_INSERT) || (!before && op == SQLITE_DELETE))
            continue;
        sqlite3_value* value = nullptr;
        const int rc = before ? sqlite3_preupdate_old(db_, table.keyIndex, &value)
                              : sqlite3_preupdate_new(db_, table.keyIndex, &value);
        if (rc != SQLITE_OK || !value) {
            table.pending.markUnkeyed();
            return;
        }
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        noteKey(table, QByteArrayView(text, text ? sqlite3_value_bytes(value) : 0));
        if (table.pending.unkeyed)
            return;
    }
}

void WriteCollector::noteKey(Table& table, QByteArrayView key)
{
    // A bulk write goes through one conversation's rows after another: most rows repeat the
    // key of the row before, and cost a comparison, not a copy.
    if (!table.lastKey.isNull() && key == table.lastKey)
        return;
    if (key.size() > maxKeyBytes) {
        table.pending.markUnkeyed();
        return;
    }
    table.lastKey = key.toByteArray();
    table.pending.addKey(table.lastKey);
}

void WriteCollector::commitPending()
{
    if (!anyPending_)
        return;
    for (Table& table : tables_) {
        if (!table.pending.any)
            continue;
        table.committed.add(table.pending);
        table.pending = Written();
        table.lastKey = QByteArray();
    }
    anyPending_ = false;
    anyCommitted_ = true;
}

void WriteCollector::forgetPending()
{
    if (!anyPending_)
        return;
    for (Table& table : tables_) {
        table.pending = Written();
        table.lastKey = QByteArray();
    }
    anyPending_ = false;
}

int WriteCollector::schemaVersion() const
{
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA main.schema_version", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

void WriteCollector::lookUpKeys(int version)
{
    if (version != schemaVersion_) {
        schemaVersion_ = version;
        for (Table& table : tables_)
            table.keyIndex = -1;
    }
    for (Table& table : tables_) {
        if (table.keyIndex == -1)
            lookUpKeyIndex(table);
    }
}

void WriteCollector::lookUpKeyIndex(Table& table) const
{
    table.keyIndex = -2;
    if (table.keyColumn.isEmpty())
        return;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT cid, name FROM pragma_table_info(?)", -1, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_bind_text(statement, 1, table.name.constData(), int(table.name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        if (name && table.keyColumn == name) {
            table.keyIndex = sqlite3_column_int(statement, 0);
            break;
        }
    }
    sqlite3_finalize(statement);
}

WrittenRows WriteCollector::takeCommitted()
{
    WrittenRows rows;
    if (!anyCommitted_) {
        // A job that only changed the schema (a table created, altered or rebuilt) wrote no row
        // yet may have moved the columns keys are read from: they are looked up again now, or
        // the next write of every keyed table would count as a whole and wake every reader.
        if (sqlite3_get_autocommit(db_))
            lookUpKeys(schemaVersion());
        return rows;
    }
    // Key positions hold for the version of the schema they were looked up in. When it changed
    // since, the positions these writes were read at may have been wrong: they count as a whole.
    const int version = schemaVersion();
    const bool schemaChanged = version != schemaVersion_;
    for (Table& table : tables_) {
        if (!table.committed.any)
            continue;
        const QString name = QString::fromUtf8(table.name);
        if (table.committed.unkeyed || schemaChanged) {
            rows.addTable(name);
        } else {
            for (const QByteArray& key : std::as_const(table.committed.keys))
                rows.addKey(name, QString::fromUtf8(key));
        }
        table.committed = Written();
    }
    anyCommitted_ = false;
    // A transaction still open may have written at the positions looked up before: they stay
    // until it ends, so that its writes are judged against the same version.
    if (sqlite3_get_autocommit(db_))
        lookUpKeys(version);
    return rows;
}
