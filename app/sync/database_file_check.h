#pragma once

#include <QString>

// What the one check of a database file from outside (a backup, a package, a peer's or the
// cloud's snapshot) found, before any of its rows is read into the live database.
enum class DatabaseFileVerdict {
    intact,
    missing,
    notDatabase, // no SQLite header
    unopenable,
    unreadable, // the check itself could not run: a schema SQLite will not load
    damaged, // pages, indexes or constraints that do not agree
};

namespace DatabaseFileCheck {

// Checks the whole file on a connection of its own, opened read-only, so it may run on any
// thread while the live database does other work. Indexes are compared with their tables: a
// file whose index misses rows would otherwise be copied, or walked by id, as it stands.
DatabaseFileVerdict check(const QString& path);

// Whether the file starts as every SQLite database does. An empty file would attach as an empty
// database and "hold" nothing without a word, so it fails this like any other non-database.
bool hasSqliteHeader(const QString& path);

} // namespace DatabaseFileCheck
