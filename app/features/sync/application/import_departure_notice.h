#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}

// What a full-data import takes away, said before it starts. The import puts the package's data
// in place of this device's: each conversation this device holds that the package lacks is
// deleted here as its user deletes one, and its tombstone goes to every device this one syncs
// with at the next sync. Only the import's safety backup (listed as "导入前") keeps it then.
class ImportDepartureNotice {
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

    // The current sync mode, with its paired devices or its bucket settings. A list of paired
    // devices that cannot be read counts as paired: the warning then says more, never less.
    static QCoro::Task<Reach> reachOf(di::ProviderContainer* container);

    // The warning of an import that deletes `departing` conversations here; empty when none.
    static QString warning(int departing, Reach reach);
    // The words under the first line of the confirmation: the safety backup, and the question.
    static QString closing(int departing);
};
