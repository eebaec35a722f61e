#pragma once

#include "theme/app_palette.h"

#include <QString>

#include <optional>

// The look every widget paints with right now. The root view writes it whenever the theme mode,
// the accent, the platform's colours or the interface font change; painting code reads it at
// paint time, so a change shows at the next repaint.
class ActiveTheme {
public:
    // The light palette until the root view has been built.
    static AppPalette palette();
    static void setPalette(AppPalette palette);

    // The interface font family as stored ("custom_…" for an imported font), or none.
    static std::optional<QString> uiFontFamily();
    static void setUiFontFamily(std::optional<QString> family);
};
