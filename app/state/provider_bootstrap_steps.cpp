/*
 * Gives the start-up steps checked access to the provider container and waits until the
 * preferences have loaded.
 */
#include "state/provider_bootstrap_steps.h"

#include "core/di/provider_container.h"
#include "core/shared_prefs_provider.h"

#include <stdexcept>

ProviderBootstrapSteps::ProviderBootstrapSteps(di::ProviderContainer* container)
    : container_(container)
{
}

di::ProviderContainer& ProviderBootstrapSteps::container() const
{
    // The QPointer is null once the container has been destroyed.
    if (!container_)
        throw std::runtime_error("provider container destroyed during start-up");
    return *container_;
}

QCoro::Task<void> ProviderBootstrapSteps::openPreferences()
{
    co_await container().readAsync(sharedPrefsProvider);
}
