/*
 * Reads the theme mode, the accent colour and the interface font from the shared preferences, each
 * through its own async provider. A missing value is not an error: it gives the system theme, no
 * accent or no font.
 */
#include "features/settings/data/theme_settings_standin.h"

#include "core/di/provider_container.h"
#include "core/files/font_service.h"
#include "core/shared_prefs_provider.h"

const di::AsyncProvider<ThemeMode> themeModeProvider(
    "themeModeProvider", [](di::Ref ref) -> QCoro::Task<ThemeMode> {
        auto prefs = co_await ref.watchAsync(sharedPrefsProvider);
        const QString value = prefs->getString(QStringLiteral("morrowick.theme_mode")).value_or(QString());
        // An absent key and an unknown word both fall through to the system theme.
        if (value == QLatin1String("light"))
            co_return ThemeMode::light;
        if (value == QLatin1String("dark"))
            co_return ThemeMode::dark;
        co_return ThemeMode::system;
    });

const di::AsyncProvider<std::optional<QColor>> accentColorProvider(
    "accentColorProvider", [](di::Ref ref) -> QCoro::Task<std::optional<QColor>> {
        auto prefs = co_await ref.watchAsync(sharedPrefsProvider);
        const auto value = prefs->getInt(QStringLiteral("morrowick.accent_color"));
        if (!value)
            co_return std::nullopt;
        // Keeps the low 32 bits as ARGB, so 4279149989 and its signed form -15817307 both give
        // 0xFF0EA5A5. The alpha byte is kept too.
        co_return QColor::fromRgba(QRgb(quint32(*value)));
    });

const di::AsyncProvider<std::optional<FontRecord>> fontUiProvider(
    "fontUiProvider", [](di::Ref ref) -> QCoro::Task<std::optional<FontRecord>> {
        auto prefs = co_await ref.watchAsync(sharedPrefsProvider);
        const QString text = prefs->getString(QStringLiteral("morrowick.font_ui")).value_or(QString());
        if (text.isEmpty())
            co_return std::nullopt;
        std::optional<FontRecord> record;
        try {
            // A record that cannot be parsed counts as no font chosen.
            record = FontRecord::fromJson(jsonParse(text));
        } catch (...) {
            co_return std::nullopt;
        }
        // Awaited before the record is returned, so a reader gets the record only after the font
        // has been loaded.
        co_await FontService::loadSavedFont(*record);
        co_return record;
    });
