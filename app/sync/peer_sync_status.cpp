/*
 * Turns a sync status into its fixed text through a switch that names each enumerator.
 */
#include "sync/peer_sync_status.h"

QString peerSyncStatusText(PeerSyncStatus status)
{
    switch (status) {
    case PeerSyncStatus::connecting:
        return QStringLiteral("PeerSyncStatus.connecting");
    case PeerSyncStatus::exchanging:
        return QStringLiteral("PeerSyncStatus.exchanging");
    case PeerSyncStatus::synced:
        return QStringLiteral("PeerSyncStatus.synced");
    case PeerSyncStatus::failed:
        return QStringLiteral("PeerSyncStatus.failed");
    case PeerSyncStatus::offline:
        return QStringLiteral("PeerSyncStatus.offline");
    }
    // Reached only by a value outside the enumeration; having no default case lets the compiler
    // warn about an unhandled enumerator.
    return QStringLiteral("PeerSyncStatus.offline");
}
