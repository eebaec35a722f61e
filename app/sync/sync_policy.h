#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class SharedPreferences;

// How two devices settle a sync; also the user's default sync behaviour. Stored by name.
enum class SyncPolicy { merge, localWins, remoteWins, none };

QString syncPolicyName(SyncPolicy policy);
// The policy of a stored or sent name; none for an unknown text.
std::optional<SyncPolicy> syncPolicyFromName(const QString& name);

// The four in the order every list shows them.
inline constexpr SyncPolicy kAllSyncPolicies[]
    = { SyncPolicy::merge, SyncPolicy::localWins, SyncPolicy::remoteWins, SyncPolicy::none };

// What the policy dialog and the behaviour section call each policy and how they explain it.
QString syncPolicyLabel(SyncPolicy policy);
QString syncPolicyDescription(SyncPolicy policy);
// True for the two policies that overwrite one side's data.
bool syncPolicyLosesData(SyncPolicy policy);
// The warning under an overwrite policy; empty for the others.
QString overwriteHint(SyncPolicy policy);

inline constexpr const char* kSyncBehaviorKey = "morrowick.sync_behavior";

// The stored default; a missing or unknown value reads as merge. Never fails.
SyncPolicy loadSyncBehavior(const SharedPreferences& prefs);
QCoro::Task<void> saveSyncBehavior(std::shared_ptr<SharedPreferences> prefs, SyncPolicy policy);

// The default sync behaviour of this run (merge until the start-up sequence loads it).
extern const di::StateProvider<SyncPolicy> syncBehaviorProvider;
