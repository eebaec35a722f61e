#include "sync/sync_policy.h"

#include "core/di/provider_container.h"
#include "platform/shared_preferences.h"

#include <stdexcept>

QString syncPolicyName(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge:
        return QStringLiteral("merge");
    case SyncPolicy::localWins:
        return QStringLiteral("localWins");
    case SyncPolicy::remoteWins:
        return QStringLiteral("remoteWins");
    case SyncPolicy::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("merge");
}

std::optional<SyncPolicy> syncPolicyFromName(const QString& name)
{
    for (SyncPolicy p :
        { SyncPolicy::merge, SyncPolicy::localWins, SyncPolicy::remoteWins, SyncPolicy::none }) {
        if (syncPolicyName(p) == name)
            return p;
    }
    return std::nullopt;
}

SyncPolicy loadSyncBehavior(const SharedPreferences& prefs)
{
    const QString stored = prefs.getString(QString::fromLatin1(kSyncBehaviorKey)).value_or(QString());
    return syncPolicyFromName(stored).value_or(SyncPolicy::merge);
}

QCoro::Task<void> saveSyncBehavior(std::shared_ptr<SharedPreferences> prefs, SyncPolicy policy)
{
    auto write = prefs->setString(QString::fromLatin1(kSyncBehaviorKey), syncPolicyName(policy));
    const bool persisted = co_await std::move(write);
    if (!persisted)
        throw std::runtime_error("The sync behaviour could not be saved.");
}

const di::StateProvider<SyncPolicy> syncBehaviorProvider(
    "syncBehaviorProvider", [](di::Ref) { return SyncPolicy::merge; });
