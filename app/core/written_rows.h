#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What committed writes changed in the database: the tables written and, for each, the keys of
// the rows written (the value of the column the table was keyed by, SqlExecutor::keyWritesBy;
// the app's tables are keyed by conversation id), or every row when the keys cannot be told.
class WrittenRows {
public:
    // More keys than this in one table count as every row, so that a bulk write's notice stays
    // small; a reader of every row re-reads once either way.
    static constexpr int maxKeys = 1024;

    // Rows of `table` whose key is `key` were written.
    void addKey(const QString& table, const QString& key);
    // Rows of `table` were written, which ones cannot be told.
    void addTable(const QString& table);
    void add(const WrittenRows& other);

    bool isEmpty() const { return tables_.isEmpty(); }
    QStringList tables() const { return tables_.keys(); }
    bool touches(const QString& table) const { return tables_.contains(table); }
    // Whether rows of `key` in `table` may have changed: that key was written, or rows of the
    // table that cannot be told apart were.
    bool touches(const QString& table, const QString& key) const;
    // Whether the write reached rows of `table` that cannot be told apart.
    bool touchesUnkeyed(const QString& table) const;
    // The keys written in `table`; empty when none or when it reached rows without telling.
    QSet<QString> keys(const QString& table) const;

private:
    struct Table {
        bool unkeyed = false;
        QSet<QString> keys;
    };
    QHash<QString, Table> tables_;
};
