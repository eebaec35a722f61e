/*
 * Keeps AppRuntime's process-wide values in function-local statics, each built on first use, so no
 * caller depends on the initialisation order of globals. Setters only store the new value: they
 * take no lock and notify nobody.
 */
#include "app_runtime.h"

#include "base/di/provider_container.h"

#include <QPointer>

namespace {
QStringList& arguments()
{
    static QStringList list;
    return list;
}
QPointer<di::ProviderContainer>& currentContainer()
{
    // Turns null by itself when the container is destroyed, so container() then gives nullptr
    // rather than a dangling pointer.
    static QPointer<di::ProviderContainer> container;
    return container;
}
AppPalette& activePalette()
{
    static AppPalette palette = AppPalette::light();
    return palette;
}
std::optional<QString>& activeUiFontFamily()
{
    static std::optional<QString> family;
    return family;
}
} // namespace

QStringList AppRuntime::launchArguments()
{
    return arguments();
}

void AppRuntime::setLaunchArguments(QStringList list)
{
    arguments() = std::move(list);
}

di::ProviderContainer* AppRuntime::container()
{
    return currentContainer();
}

void AppRuntime::setContainer(di::ProviderContainer* container)
{
    currentContainer() = container;
}

AppPalette AppRuntime::palette()
{
    return activePalette();
}

void AppRuntime::setPalette(AppPalette palette)
{
    activePalette() = std::move(palette);
}

std::optional<QString> AppRuntime::uiFontFamily()
{
    return activeUiFontFamily();
}

void AppRuntime::setUiFontFamily(std::optional<QString> family)
{
    activeUiFontFamily() = std::move(family);
}
