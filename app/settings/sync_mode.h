#pragma once

#include "base/di/provider.h"

#include <QString>

class SharedPreferences;
struct PlatformComplianceConfig;

// Which sync path is active: peer to peer, or the user's COS bucket.
enum class SyncMode { p2p, cos };

QString syncModeName(SyncMode mode);

inline QString syncModeKey()
{
    return QStringLiteral("morrowick.sync_mode");
}

// cos only when the edition allows cloud sync and the stored text is exactly "cos".
SyncMode loadSyncMode(const SharedPreferences& prefs, const PlatformComplianceConfig& config);

// The current mode, p2p until start-up copies the stored one in.
extern const di::StateProvider<SyncMode> syncModeProvider;
