/*
 * Turns sync policies into the names they are stored under and the Chinese texts shown to the
 * user, and loads and saves the default policy in the preferences. Saving and loading both go
 * through the name mapping, so a changed name makes values already stored read as merge. Neither
 * touches the provider at the end, which has to be set separately.
 */
#include "sync/sync_policy.h"

#include "base/di/provider_container.h"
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
    // Searches by way of syncPolicyName, so the two directions cannot disagree. The match is
    // exact: "localWins" is found, "localwins" gives nullopt. A policy left out of this list could
    // be saved but would load as merge.
    for (SyncPolicy p :
        { SyncPolicy::merge, SyncPolicy::localWins, SyncPolicy::remoteWins, SyncPolicy::none }) {
        if (syncPolicyName(p) == name)
            return p;
    }
    return std::nullopt;
}

QString syncPolicyLabel(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge:
        return QStringLiteral("智能合并（推荐）");
    case SyncPolicy::localWins:
        return QStringLiteral("以本机为准");
    case SyncPolicy::remoteWins:
        return QStringLiteral("以对端为准");
    case SyncPolicy::none:
        return QStringLiteral("不同步");
    }
    return {};
}

QString syncPolicyDescription(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge:
        return QStringLiteral(
            "把两边的对话互补到一起；只有两边都改了、方向冲突的地方才再弹窗让你选。不会丢任何一边的对话。");
    case SyncPolicy::localWins:
        return QStringLiteral("用这台设备的全部数据覆盖对端。对端独有的对话会被删除——请确认对端没有你想保留的"
                              "内容。覆盖前会自动保留一份本机备份。");
    case SyncPolicy::remoteWins:
        return QStringLiteral("用对端的全部数据覆盖这台设备。本机独有的对话会被删除——请确认本机没有你想保留的"
                              "内容。覆盖前会自动保留一份本机备份。");
    case SyncPolicy::none:
        return QStringLiteral(
            "暂停 P2P 直连与腾讯云 COS 两种方式的自动同步。不会改变你已选的同步方案，随时可在这里重新打开。");
    }
    return {};
}

bool syncPolicyLosesData(SyncPolicy policy)
{
    return policy == SyncPolicy::localWins || policy == SyncPolicy::remoteWins;
}

QString overwriteHint(SyncPolicy policy)
{
    return syncPolicyLosesData(policy) ? QStringLiteral("会导致聊天记录丢失，仅建议在同步冲突时使用")
                                       : QString();
}

SyncPolicy loadSyncBehavior(const SharedPreferences& prefs)
{
    // A missing key becomes an empty text, which matches no name and so ends as merge, like an
    // unknown one. A stored "none" is a real policy and stays none.
    const QString stored = prefs.getString(QString::fromLatin1(kSyncBehaviorKey)).value_or(QString());
    return syncPolicyFromName(stored).value_or(SyncPolicy::merge);
}

// The shared pointer is taken by value so the coroutine keeps the preferences alive across the
// wait.
QCoro::Task<void> saveSyncBehavior(std::shared_ptr<SharedPreferences> prefs, SyncPolicy policy)
{
    auto write = prefs->setString(QString::fromLatin1(kSyncBehaviorKey), syncPolicyName(policy));
    const bool persisted = co_await std::move(write);
    // A refused write reaches the awaiting caller as an exception, since the task carries no
    // result.
    if (!persisted)
        throw std::runtime_error("The sync behaviour could not be saved.");
}

const di::StateProvider<SyncPolicy> syncBehaviorProvider(
    "syncBehaviorProvider", [](di::Ref) { return SyncPolicy::merge; });
