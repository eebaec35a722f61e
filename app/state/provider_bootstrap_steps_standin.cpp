// The start-up step whose service is not built yet: the peer sync engine. It does nothing, so
// start-up runs through to the pages.
#include "state/provider_bootstrap_steps.h"

#include "core/di/provider_container.h"

QCoro::Task<void> ProviderBootstrapSteps::startSyncEngine()
{
    co_return;
}
