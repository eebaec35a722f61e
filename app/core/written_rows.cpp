/*
 * Gathers written keys per table and gives up on single keys once they are too many or unknown;
 * from then on the table stands for every row, and later keys or merges do not undo that.
 */
#include "core/written_rows.h"

void WrittenRows::addKey(const QString& table, const QString& key)
{
    Table& written = tables_[table];
    if (written.unkeyed)
        return;
    written.keys.insert(key);
    // The set drops duplicates, so it is the 1025th distinct key that turns the table into a
    // whole-table write.
    if (written.keys.size() > maxKeys)
        addTable(table);
}

void WrittenRows::addTable(const QString& table)
{
    Table& written = tables_[table];
    written.unkeyed = true;
    written.keys.clear();
}

void WrittenRows::add(const WrittenRows& other)
{
    for (auto it = other.tables_.constBegin(); it != other.tables_.constEnd(); ++it) {
        if (it->unkeyed) {
            addTable(it.key());
            continue;
        }
        // Creates the entry even if no key follows, so the table still counts as touched.
        tables_[it.key()];
        for (const QString& key : it->keys)
            addKey(it.key(), key);
    }
}

bool WrittenRows::touches(const QString& table, const QString& key) const
{
    const auto it = tables_.constFind(table);
    return it != tables_.constEnd() && (it->unkeyed || it->keys.contains(key));
}

bool WrittenRows::touchesUnkeyed(const QString& table) const
{
    const auto it = tables_.constFind(table);
    return it != tables_.constEnd() && it->unkeyed;
}

QSet<QString> WrittenRows::keys(const QString& table) const
{
    const auto it = tables_.constFind(table);
    return it == tables_.constEnd() ? QSet<QString>() : it->keys;
}
