#pragma once

#include "sync/peer_sync_state.h"

#include <QList>
#include <QObject>

class SyncEngine;

// The latest report of every device an engine reported on, in the order the devices first
// reported, kept from the moment the engine is made. The pairing panel may be opened long after
// a sync began (the one at launch, or one that waits for its user's answer): it still reads where
// each device stands.
class SyncStatusBook : public QObject {
    Q_OBJECT
public:
    // Owned by `engine` and gone with it.
    explicit SyncStatusBook(SyncEngine* engine);

    // The book of `engine`, or none when it was made without one.
    static SyncStatusBook* of(const SyncEngine& engine);

    const QList<PeerSyncState>& states() const { return states_; }

Q_SIGNALS:
    void changed();

private:
    void note(const PeerSyncState& state);

    QList<PeerSyncState> states_;
};
