#pragma once

#include "sync/sync_policy.h"

#include <QCoro/QCoroTask>

namespace di {
class ProviderContainer;
}

// Makes `policy` the default sync behaviour: stored in the preferences first, then put in use.
// When storing fails, nothing changes and the failure reaches the caller, so the behaviour in
// use never differs from what the next start will load.
QCoro::Task<void> saveDefaultSyncBehavior(di::ProviderContainer* container, SyncPolicy policy);
