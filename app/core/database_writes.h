#pragma once

#include "core/written_rows.h"

#include <QObject>

// The notice of committed writes to one database. written() comes after every job that changed
// rows of the main schema, on the thread that opened the database, before the caller awaiting
// that job resumes; it is heard at the database's own level (WriteCollector), so a store's
// write, a merge's or a restore's own SQL, a replay and an overwrite all send it without doing
// anything for it. Whatever shows or reads a table follows this notice.
class DatabaseWrites : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void announce(const WrittenRows& rows) { Q_EMIT written(rows); }

Q_SIGNALS:
    void written(const WrittenRows& rows);
};
