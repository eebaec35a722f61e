#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}

// What a full-data import or a restore from the backup list takes away, said before it starts.
// Either puts a file's data in place of this device's as this device's own write: each
// conversation this device holds that the file lacks is deleted here as its user deletes one,
// and its tombstone goes to every device this one syncs with at the next sync. Only the safety
// backup taken first keeps it then.
class DepartureNotice {
public:
    // Where this device's deletions go next.
    enum class Reach {
        // No paired device and no cloud: they wait in the deletion log for a sync to come.
        none,
        // Peer to peer, with at least one paired device.
        paired,
        // Through the user's bucket, set up whole.
        cloud,
    };

    // What replaces the data.
    enum class Cause {
        // A full-data package or database file from elsewhere.
        import,
        // A file of the backup list; both sync paths pause after it until the user turns them on.
        restore,
    };

    // The current sync mode, with its paired devices or its bucket settings. A list of paired
    // devices that cannot be read counts as paired: the warning then says more, never less.
    static QCoro::Task<Reach> reachOf(di::ProviderContainer* container);

    // The warning before `cause` deletes `departing` conversations here; empty when none.
    static QString warning(int departing, Reach reach, Cause cause);
    // The words under the first line of an import's question: the safety backup, and the question.
    static QString importClosing(int departing);
};
