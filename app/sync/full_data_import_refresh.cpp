/*
 * Invalidates a fixed list of providers in the container, one after another and the database
 * first, so that values they held from before the import are dropped.
 */
#include "sync/full_data_import_refresh.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"

void refreshAfterFullDataImport(di::ProviderContainer& container)
{
    // Pointers to the common base let the different provider objects share one loop.
    const di::ProviderBase* providers[] = {
        &databaseProvider,
        &settingsRepositoryProvider,
        &globalModelProvider,
        &themeModeProvider,
        &accentColorProvider,
        &fontAiProvider,
        &fontUserProvider,
        &fontUiProvider,
        &globalRolePromptProvider,
        &localIdentityProvider,
        &aiProviderProvider,
        &apiKeyConfiguredProvider,
        &modelCatalogProvider,
    };
    for (const di::ProviderBase* provider : providers)
        container.invalidate(*provider);
}
