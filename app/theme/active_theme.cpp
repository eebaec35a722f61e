/*
 * Holds the current palette and interface font for the whole process; getters hand out copies, and
 * setters replace the whole value.
 */
#include "theme/active_theme.h"

namespace {
AppPalette& activePalette()
{
    // Built on first use, so other static objects may ask for it during start-up.
    static AppPalette palette = AppPalette::light();
    return palette;
}
std::optional<QString>& activeUiFontFamily()
{
    static std::optional<QString> family;
    return family;
}
} // namespace

AppPalette ActiveTheme::palette()
{
    return activePalette();
}

void ActiveTheme::setPalette(AppPalette palette)
{
    activePalette() = std::move(palette);
}

std::optional<QString> ActiveTheme::uiFontFamily()
{
    return activeUiFontFamily();
}

void ActiveTheme::setUiFontFamily(std::optional<QString> family)
{
    activeUiFontFamily() = std::move(family);
}
