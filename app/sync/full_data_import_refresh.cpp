#include "sync/full_data_import_refresh.h"

#include "core/app_database.h"
#include "core/di/provider_container.h"
#include "features/ai/ai_providers.h"
#include "features/chat/shared_chat_providers.h"
#include "features/settings/data/settings_providers.h"
#include "state/chat_controller.h"

void refreshAfterFullDataImport(di::ProviderContainer& container)
{
    const di::ProviderBase* providers[] = {
        &databaseProvider,
        &conversationsProvider,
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
