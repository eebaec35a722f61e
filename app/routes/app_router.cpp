/*
 * Keeps the current location, signals changes and builds the matching page: the shell for the root
 * path, an error page otherwise.
 */
#include "routes/app_router.h"

#include "routes/route_error_page.h"
#include "ui/windows_shell.h"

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

bool AppRouter::isShellLocation(const QString& location)
{
    // Query and fragment do not take part in matching.
    const QString path = QUrl(location).path();
    // "/?a=1#b" has the path "/" and matches; an empty location does not.
    return path == QLatin1String("/");
}

QWidget* AppRouter::buildPage(QWidget* parent) const
{
    if (isShellLocation(location_))
        return new WindowsShell(parent);
    return new RouteErrorPage(location_, parent);
}

AppRouter* createRouter()
{
    return new AppRouter();
}

AppRouter& appRouter()
{
    // Created on first use and never deleted.
    static AppRouter* router = createRouter();
    return *router;
}
