#pragma once

#include "data/deletion_log/killer_record.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class KillerFile;
class SqlExecutor;

// A restore that counts as this device's own write (the backup sheet's, a full-data package's)
// writes only where the file differs from what this device held, table by table, row by row and
// for a conversation field by field. With L the live rows and K the file's:
// - a row equal in both in what its writer wrote as content stays as it was, stamps and vector
//   too: its vector, its stamps, a memory point's uses and every time this device holds to its
//   bound as it takes a row in (OutsideStamps; the file keeps its writer's) are no content;
// - a versioned row (message, memory point, summary) that differs, or that K alone holds, takes
//   K's content with the vector merge(L, K) ticked for this device: it outranks everything this
//   device had seen, and stands beside an edit made elsewhere that this device never saw;
// - a row L alone holds is taken as a deletion of what this device held, in a form that travels:
//   messages and memory points are deleted with a tick; a summary, settings or compaction view
//   give way to an empty one stamped past L's; a conversation L alone holds is deleted as the
//   user deletes one (departing(), recorded before the copy);
// - the title, the pin and the members of a conversation each keep L's value and stamp when
//   equal, and take K's value stamped one past L's stamp of that field when not (an edit made
//   elsewhere since, which this device never saw, is later and still wins); settings and views
//   likewise by their update time;
// - every conversation something was brought back into is marked brought back at the restore's
//   time, so that a deletion recorded before, by a build that kept no record of what it had
//   seen, passes it by. Of every kind of row alike, only one that says something brings its
//   conversation back: a deleted message or memory point, and a placeholder (PlaceholderRows: an
//   empty summary, the "none" settings row, a view that folds nothing) are written, yet mark
//   nothing.
// Rows of the conflict tables follow their message or memory point.
namespace RestoredRows {

struct OwnWrite {
    QString deviceId;
    // The restore's time: its tombstones' date and its mark.
    qint64 atMs = 0;
    // The conversations deleted by the restore, as departing() found them: only these go. One
    // that appeared here since (made while the restore ran) stays.
    QSet<QString> departing;
    // What the deletions this device knows of had seen of each conversation's settings and view
    // (seenByDeletions()): a row only the file holds is dated past it, so that no deletion this
    // device had seen takes again what the restore brings back.
    struct SeenStamps {
        std::optional<qint64> settingsAt;
        std::optional<qint64> viewAt;
    };
    QHash<QString, SeenStamps> seen;
    // What this device had seen of each conversation it deleted (its tombstones' sights, by
    // conversation): what the restore writes into such a conversation counts it as held, as
    // it counts a live row. A row written from the file takes a vector past the sight's (the
    // largest counters of its kind: messages, memory points, the summary) and a summary is dated
    // no earlier than the restore; a field of a conversation row only the file holds is stamped
    // one past the sight's stamp of that field. Versions the other device wrote after the
    // deletion, which this device never saw, stand beside what the restore writes as before.
    QHash<QString, SeenWrites> sights;
};

// The sights of `log`'s conversation tombstones, by conversation.
void addSights(QHash<QString, SeenWrites>& sights, const KillerFile& log);

// The largest settings and view stamps the sights of `log`'s conversation deletions saw, by
// conversation; those that judge neither are left out.
void addSeenByDeletions(QHash<QString, OwnWrite::SeenStamps>& seen, const KillerFile& log);

// The tables apply() settles, each against the file's table of the same name.
QStringList tables();

// With the file attached as `alias`: the conversations held here that the file lacks, which a
// restore of it deletes. None when the file holds no conversations table at all.
QStringList departingIds(SqlExecutor& sql, const QString& alias);

// Before the copy, with the file attached as `alias`: a tombstone dated `atMs` for each
// conversation held here that the file lacks, seeing what this device held of it, as the user's
// deletion records it. None when the file holds no conversations table at all.
std::vector<KillerRecord> departing(SqlExecutor& sql, const QString& alias, qint64 atMs);

// In the copy's transaction, with the file attached as `alias`: settles the live rows of every
// table of tables() that both sides hold, as above; a table the file lacks keeps its rows.
void apply(SqlExecutor& sql, const QString& alias, const OwnWrite& write);

} // namespace RestoredRows
