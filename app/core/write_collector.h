#pragma once

#include "core/written_rows.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <vector>

struct sqlite3;

// Hears every row that any statement on one connection inserts, updates or deletes in the main
// schema, at the database's own level (SQLite's pre-update hook), whoever issued the statement: a
// store, a merge's or a restore's own SQL, a replay. Writes of an attached file or of temporary
// tables are not the app's data and are left out. What a transaction wrote counts once it
// commits (the commit hook), whatever the job does afterwards; a rolled-back transaction forgets
// what it wrote, and only that. Rows of a savepoint rolled back inside a transaction that commits
// are still told: a spare re-read, never a missed one. Lives on the database worker with its
// connection and is used there only.
//
// While the hook is set, SQLite deletes the rows of a "DELETE FROM t" one by one instead of
// dropping the table's pages at once, so that every deleted row is heard; Pause lets a bulk
// clear of a whole table take the fast way, reported as a write of the whole table.
class WriteCollector {
public:
    explicit WriteCollector(sqlite3* db);
    ~WriteCollector();
    WriteCollector(const WriteCollector&) = delete;
    WriteCollector& operator=(const WriteCollector&) = delete;

    // Rows of `table` are told apart by the value of `column` (written or removed). Tables
    // without a key column are reported as a whole.
    void keyBy(const QString& table, const QString& column);

    // What was committed since the last call; the writes of a transaction still open are
    // reported once it commits. Called after every job, written or not: a schema changed since
    // the key positions were looked up has them looked up again there.
    WrittenRows takeCommitted();

    // A key longer than this (no conversation id is) counts as rows that cannot be told apart,
    // so that what the collector holds stays small whatever a row holds.
    static constexpr int maxKeyBytes = 512;

    // Rows of `table` that cannot be told apart were written.
    void noteWholeTable(const QString& table);

    // Rows written while one lives are not heard one by one; whoever pauses reports them.
    class Pause {
    public:
        explicit Pause(WriteCollector* collector);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        WriteCollector* collector_;
    };

private:
    // What one table's rows went through: at most WrittenRows::maxKeys keys, or none and
    // unkeyed.
    struct Written {
        bool any = false;
        bool unkeyed = false;
        QSet<QByteArray> keys;

        void markUnkeyed();
        void addKey(const QByteArray& key);
        void add(const Written& other);
    };

    struct Table {
        QByteArray name;
        QByteArray keyColumn; // empty: reported as a whole
        // The key column's position in the table for schemaVersion_; -1 not looked up yet, -2 none.
        int keyIndex = -1;
        // Written by the transaction under way, and by transactions that committed since the
        // last takeCommitted.
        Written pending;
        Written committed;
        QByteArray lastKey;
    };

    static void onPreUpdate(void* self, sqlite3* db, int op, const char* schema, const char* table,
        long long oldRowId, long long newRowId);
    static int onCommit(void* self);
    static void onRollback(void* self);

    Table& tableNamed(const char* name);
    void note(int op, const char* table);
    void noteKey(Table& table, QByteArrayView key);
    void commitPending();
    void forgetPending();
    int schemaVersion() const;
    // The key positions of every keyed table, looked up again when the schema changed.
    void lookUpKeys(int version);
    void lookUpKeyIndex(Table& table) const;

    sqlite3* db_;
    std::vector<Table> tables_;
    size_t lastTable_ = 0;
    int schemaVersion_ = -1;
    bool anyPending_ = false;
    bool anyCommitted_ = false;
};
