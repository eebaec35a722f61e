#include "app_runtime.h"

#include "core/di/provider_container.h"

#include <QPointer>

namespace {
QStringList& arguments()
{
    static QStringList list;
    return list;
}
QPointer<di::ProviderContainer>& currentContainer()
{
    static QPointer<di::ProviderContainer> container;
    return container;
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
