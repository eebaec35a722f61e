/*
 * Closes the app by asking Qt's event loop to end.
 */
#include "platform/app_exit.h"

#include "base/di/provider_container.h"

#include <QCoreApplication>

const di::Provider<AppExit> appExitProvider(
    "appExitProvider", [](di::Ref) -> AppExit { return [] { QCoreApplication::quit(); }; });
