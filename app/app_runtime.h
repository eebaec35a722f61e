#pragma once

#include <QStringList>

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
};
