// Start-up steps whose services are not built yet: the peer sync engine and the cloud
// scheduler and coordinator. Each does nothing, so start-up runs through to the pages.
#include "startup/provider_bootstrap_steps.h"

#include "base/di/provider_container.h"

QCoro::Task<void> ProviderBootstrapSteps::startSyncEngine()
{
    co_return;
}

void ProviderBootstrapSteps::restartCloudScheduler()
{
}

QCoro::Task<void> ProviderBootstrapSteps::autoSyncOnStartup()
{
    co_return;
}
