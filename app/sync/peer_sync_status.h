#pragma once

#include <QString>

// The stage of one paired device's sync. The engine never reports offline; the panel uses it
// for a device it cannot reach.
enum class PeerSyncStatus { connecting, exchanging, synced, failed, offline };

// "PeerSyncStatus." followed by the value's name.
QString peerSyncStatusText(PeerSyncStatus status);
