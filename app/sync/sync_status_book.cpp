/*
 * Keeps one current report per device by listening to the engine's status signal: a new report
 * replaces the device's earlier entry in place or is appended, and changed() then goes out either
 * way.
 */
#include "sync/sync_status_book.h"

#include "sync/sync_engine.h"

#include <algorithm>

SyncStatusBook::SyncStatusBook(SyncEngine* engine)
    : QObject(engine)
{
    setObjectName(QStringLiteral("SyncStatusBook"));
    connect(engine, &SyncEngine::statusReported, this, &SyncStatusBook::note);
}

SyncStatusBook* SyncStatusBook::of(const SyncEngine& engine)
{
    // An empty name matches any object name, so the type alone picks the book among the engine's
    // own children.
    return engine.findChild<SyncStatusBook*>(QString(), Qt::FindDirectChildrenOnly);
}

void SyncStatusBook::note(const PeerSyncState& state)
{
    auto same = std::find_if(states_.begin(), states_.end(),
        [&](const PeerSyncState& known) { return known.deviceId == state.deviceId; });
    if (same == states_.end())
        states_.append(state);
    else
        *same = state;
    Q_EMIT changed();
}
