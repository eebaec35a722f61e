/*
 * Opens the preferences file named by AppPaths inside a provider coroutine, so callers await one
 * shared store.
 */
#include "core/shared_prefs_provider.h"

#include "base/di/provider_container.h"
#include "platform/app_paths.h"

const di::AsyncProvider<std::shared_ptr<SharedPreferences>> sharedPrefsProvider(
    "sharedPrefsProvider", [](di::Ref) -> QCoro::Task<std::shared_ptr<SharedPreferences>> {
        co_return SharedPreferences::open(AppPaths::preferencesFile());
    });
