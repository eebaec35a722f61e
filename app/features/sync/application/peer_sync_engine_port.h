#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "sync/peer_sync_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What the pairing panel and the sync-mode section ask of the peer-to-peer sync engine. The
// engine itself lives with its provider; this is the narrow way to it, so the screens (and
// their tests) do not depend on how it is built.
class PeerSyncEnginePort {
public:
    virtual ~PeerSyncEnginePort() = default;

    // Waits for the engine and syncs every paired device once: nothing when the sync started,
    // otherwise why it will not run (paused, no consent, no paired device…), in the words shown
    // to the user. May throw.
    virtual QCoro::Task<std::optional<QString>> syncNow() = 0;
    // Completes once the engine's run has ended: every queued device settled or left behind,
    // or the engine let go. At once when none runs.
    virtual QCoro::Task<void> untilSettled();
    // Waits for the engine and starts it: this device registers and works through its queue.
    // May throw.
    virtual QCoro::Task<void> start() = 0;
    // Lets the engine go: it leaves the signalling server, and the next use builds a new one
    // (after a paired device was removed, or when the cloud path takes over).
    virtual void release() = 0;
    // The latest state of every device reported so far, in the order they first reported; an
    // empty list first. The value closes when the engine is let go: ask again for the new one.
    virtual std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses() = 0;
};

extern const di::Provider<std::shared_ptr<PeerSyncEnginePort>> peerSyncEnginePortProvider;
