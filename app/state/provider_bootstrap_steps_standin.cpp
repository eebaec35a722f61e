// Start-up steps whose services are not on this branch yet. Each does nothing, so start-up
// runs through to the pages; replace each body with the real provider call when its service
// lands.
#include "state/provider_bootstrap_steps.h"

QCoro::Task<void> ProviderBootstrapSteps::openConversationStore()
{
    co_return;
}

QCoro::Task<bool> ProviderBootstrapSteps::hasConversations()
{
    co_return true;
}

QCoro::Task<void> ProviderBootstrapSteps::createFirstConversation()
{
    co_return;
}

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

void ProviderBootstrapSteps::refreshConversationList()
{
}
