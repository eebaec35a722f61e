// Start-up steps whose services are not on this branch yet. Each does nothing, so start-up
// runs through to the pages; replace each body with the real provider call when its service
// lands.
#include "state/provider_bootstrap_steps.h"

void ProviderBootstrapSteps::readComplianceRecord()
{
}

QCoro::Task<void> ProviderBootstrapSteps::openSecretStore()
{
    co_return;
}

QCoro::Task<void> ProviderBootstrapSteps::loadDeletionLog()
{
    co_return;
}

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

BootstrapSyncPath ProviderBootstrapSteps::publishSyncMode()
{
    return BootstrapSyncPath::peerToPeer;
}

void ProviderBootstrapSteps::publishSyncBehavior()
{
}

bool ProviderBootstrapSteps::isDeviceSyncAllowed()
{
    return true;
}

bool ProviderBootstrapSteps::isCloudSyncAllowed()
{
    return false;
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
