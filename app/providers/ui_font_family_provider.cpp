/*
 * Reads the stored interface font record and yields its family, or none when there is no record or
 * it is rejected as invalid.
 */
#include "providers/ui_font_family_provider.h"

#include "base/di/provider_container.h"
#include "core/files/font_record.h"
#include "providers/settings_providers.h"

const di::AsyncProvider<std::optional<QString>> uiFontFamilyProvider(
    "uiFontFamilyProvider", [](di::Ref ref) -> QCoro::Task<std::optional<QString>> {
        auto reading = ref.watchAsync(fontUiProvider);
        const std::optional<Json> record = co_await std::move(reading);
        if (!record)
            co_return std::nullopt;
        // Only std::invalid_argument counts as no font; another exception passes on to whoever
        // awaits.
        try {
            QString family = FontRecord::fromJson(*record).family;
            co_return family;
        } catch (const std::invalid_argument&) {
            co_return std::nullopt;
        }
    });
