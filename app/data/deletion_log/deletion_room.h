#pragma once

#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_file.h"

#include <QList>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

// The deletion log's room as the deletions themselves take it, in their own jobs on the database
// worker: what the live log's young tombstones use (published by the log after each change of
// it, on the window's thread) and what the deletions that committed since use and the log does
// not hold yet (reserved in the step that commits them). Jobs run one at a time, so a deletion
// always sees every earlier one, however many were queued at once.
//
// Threads: publish on the window's thread; reserve and leftFor on the worker; all under one lock.
class DeletionRoom {
public:
    // The live log's kept tombstones as they stand now; the reservations of the held rows
    // `recorded` end, for the log holds their tombstones from this change on.
    void publish(KillerFile::KeptUsage logged, const QList<qint64>& recorded);
    // Tombstones a deletion committed with, counted until the log takes them in.
    void reserve(const std::vector<HeldTombstones::Held>& held);
    // What the next deletion of `deviceId` may add (KillerFile::roomLeftBytes).
    qint64 leftFor(const QString& deviceId) const;
    // Held rows with reserved tombstones; for tests.
    int reserved() const;

private:
    struct Reserved {
        QString deviceId;
        qint64 bytes = 0;
    };

    mutable std::mutex mutex_;
    KillerFile::KeptUsage logged_;
    // By held row: the tombstones of its set that the room counts.
    std::map<qint64, std::vector<Reserved>> reserved_;
    KillerFile::KeptUsage reservedUsage_;
};
