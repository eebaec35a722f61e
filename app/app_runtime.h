#pragma once

#include "theme/app_palette.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace di {
class ProviderContainer;
}

// Process-wide state that screens read without threading it through every constructor.
class AppRuntime {
public:
    // The arguments the program was started with, without the program path.
    static QStringList launchArguments();
    static void setLaunchArguments(QStringList arguments);

    // The container that the entry creates around the root view; lives as long as the process.
    static di::ProviderContainer* container();
    static void setContainer(di::ProviderContainer* container);

    // The active palette, written by the root view whenever the theme changes. The light
    // palette until the root view has been built.
    static AppPalette palette();
    static void setPalette(AppPalette palette);

    // The interface font family as stored ("custom_…" for an imported font), or none.
    static std::optional<QString> uiFontFamily();
    static void setUiFontFamily(std::optional<QString> family);
};
