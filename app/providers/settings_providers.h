#pragma once

#include "ai/memory_settings.h"
#include "base/di/provider.h"
#include "base/json.h"
#include "core/local_identity.h"
#include "settings/settings_repository.h"
#include "settings/theme_mode.h"

#include <QColor>

#include <memory>
#include <optional>

// The settings that screens and services watch. Each is built on first use, kept for the life
// of the process and rebuilt only when invalidated; all but the first wait for
// settingsRepositoryProvider and are rebuilt with it.
//
// Setters never refresh these. After awaiting a setter, invalidate:
//   setThemeMode -> themeModeProvider            setAccentColor -> accentColorProvider
//   saveFontRecord -> fontProviderFor(key)       setGlobalRolePrompt -> globalRolePromptProvider
//   setDeviceName -> localIdentityProvider       setGlobalModel -> globalModelProvider
//   setMemoryBlacklistRaw -> memoryBlacklistRawProvider
//   saveMemorySettings -> memorySettingsProvider

// Over the shared preferences store and the secret store.
extern const di::AsyncProvider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider;
extern const di::AsyncProvider<LocalIdentity> localIdentityProvider;
extern const di::AsyncProvider<QString> globalModelProvider;
extern const di::AsyncProvider<qint64> chatRenderLimitProvider;
extern const di::AsyncProvider<QString> globalRolePromptProvider;
// A font record ({"family", "path", "label"}) or no font.
extern const di::AsyncProvider<std::optional<Json>> fontUiProvider;
extern const di::AsyncProvider<std::optional<Json>> fontAiProvider;
extern const di::AsyncProvider<std::optional<Json>> fontUserProvider;
extern const di::AsyncProvider<std::optional<QColor>> accentColorProvider;
extern const di::AsyncProvider<ThemeMode> themeModeProvider;
extern const di::AsyncProvider<QString> memoryBlacklistRawProvider;
extern const di::AsyncProvider<MemorySettings> memorySettingsProvider;

// The provider that exposes a font key: font_ai and font_user have their own, any other key
// is the interface font.
const di::AsyncProvider<std::optional<Json>>& fontProviderFor(const QString& key);
