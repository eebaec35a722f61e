// The start-up step whose service is not built yet: the peer sync engine. It does nothing, so
// start-up runs through to the pages.
#include "startup/provider_bootstrap_steps.h"

#include "base/di/provider_container.h"

QCoro::Task<void> ProviderBootstrapSteps::startSyncEngine()
{
    co_return;
}
