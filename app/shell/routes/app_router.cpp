/*
 * Keeps one location string and builds the page that belongs to it. go() changes the location and
 * signals but builds nothing, so whoever shows the page has to call buildPage again. A replaceable
 * platform test, shared by the whole process, picks between the two shells.
 */
#include "shell/routes/app_router.h"

#include "shell/android_shell.h"
#include "shell/routes/route_error_page.h"
#include "shell/windows_shell.h"

#include <QUrl>

AppRouter::AppRouter(QObject* parent)
    : QObject(parent)
{
}

void AppRouter::go(const QString& location)
{
    if (location == location_)
        return;
    // Stored before the signal, so a slot that calls buildPage gets the new page.
    location_ = location;
    Q_EMIT locationChanged(location_);
}

// For example "/?a=1#b" is served, while "/a" and an empty string are not.
bool AppRouter::isShellLocation(const QString& location)
{
    // Query and fragment do not take part in matching.
    const QString path = QUrl(location).path();
    return path == QLatin1String("/");
}

namespace {

std::function<bool()>& platformTest()
{
    static std::function<bool()> test;
    return test;
}

} // namespace

bool AppRouter::platformTestHolds()
{
    if (const auto& test = platformTest())
        return test();
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS) || defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

void AppRouter::setPlatformTest(std::function<bool()> test)
{
    platformTest() = std::move(test);
}

// Makes a new page on each call, owned by `parent` when there is one.
QWidget* AppRouter::buildPage(
    QWidget* parent, di::ProviderContainer* container, const ShellHooks& hooks) const
{
    if (isShellLocation(location_)) {
        if (platformTestHolds())
            return new WindowsShell(container, hooks, parent);
        return new AndroidShell(container, hooks, parent);
    }
    return new RouteErrorPage(location_, parent);
}

AppRouter* createRouter()
{
    return new AppRouter();
}

AppRouter& appRouter()
{
    static AppRouter* router = createRouter();
    return *router;
}
