// Start-up steps whose services are not on this branch yet: the conversation store, the peer
// sync engine and the cloud scheduler and coordinator. Each does as much as exists (nothing,
// mostly), so start-up runs through to the pages; replace each body with the real provider
// call when its service lands.
#include "state/provider_bootstrap_steps.h"

#include "core/app_database.h"
#include "core/di/provider_container.h"

// Opens the database only; the conversation store's provider takes its place once it exists.
QCoro::Task<void> ProviderBootstrapSteps::openConversationStore()
{
    auto opening = container().readAsync(databaseProvider);
    co_await std::move(opening);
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
