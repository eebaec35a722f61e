#pragma once

// Stand-ins for the theme and font settings providers until the settings repository is on
// this branch; they read the same preference keys straight from the preferences store.

#include "core/di/provider.h"
#include "core/files/font_record.h"
#include "theme/theme_mode.h"

#include <QColor>

#include <optional>

extern const di::AsyncProvider<ThemeMode> themeModeProvider;
extern const di::AsyncProvider<std::optional<QColor>> accentColorProvider;
extern const di::AsyncProvider<std::optional<FontRecord>> fontUiProvider;
