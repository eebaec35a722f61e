/*
 * Maps the sync mode to its stored text and back; loading checks the config again, so a stored
 * "cos" gives p2p where cloud sync is not allowed.
 */
#include "settings/sync_mode.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/shared_preferences.h"

QString syncModeName(SyncMode mode)
{
    return mode == SyncMode::cos ? QStringLiteral("cos") : QStringLiteral("p2p");
}

SyncMode loadSyncMode(const SharedPreferences& prefs, const PlatformComplianceConfig& config)
{
    if (config.cloudSyncAllowed && prefs.getString(syncModeKey()) == QStringLiteral("cos"))
        return SyncMode::cos;
    return SyncMode::p2p;
}

const di::StateProvider<SyncMode> syncModeProvider("syncModeProvider", [](di::Ref) { return SyncMode::p2p; });
