/*
 * Derives an optional font family from the record that fontUiProvider yields: the record's family
 * name, or nullopt when there is no record.
 */
#include "theme/ui_font_family_provider.h"

#include "core/di/provider_container.h"
#include "features/settings/data/theme_settings_standin.h"

const di::AsyncProvider<std::optional<QString>> uiFontFamilyProvider(
    "uiFontFamilyProvider", [](di::Ref ref) -> QCoro::Task<std::optional<QString>> {
        const std::optional<FontRecord> record = co_await ref.watchAsync(fontUiProvider);
        if (!record)
            co_return std::nullopt;
        QString family = record->family;
        co_return family;
    });
