#pragma once

#include "shell/shell_hooks.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;
namespace di {
class ProviderContainer;
}

// The app's one router: a shell route that holds the whole interface, with "/" inside it, and
// an error page for every other location.
class AppRouter : public QObject {
    Q_OBJECT
public:
    explicit AppRouter(QObject* parent = nullptr);

    QString location() const { return location_; }
    void go(const QString& location);

    // Whether a location is served by the shell route; otherwise the error page shows.
    static bool isShellLocation(const QString& location);

    // The page for the current location: inside the shell route (which takes no child page)
    // the desktop shell where the platform test holds and the narrow shell elsewhere, else the
    // error page naming the location. The shells read `container` and reach other screens
    // through `hooks`.
    QWidget* buildPage(QWidget* parent, di::ProviderContainer* container, const ShellHooks& hooks) const;

    // The platform test of the shell route: whether this is a desktop platform (Windows,
    // macOS, Linux), which every build of this app is. Tests replace it to reach the narrow
    // shell; an empty function puts the real test back.
    static bool platformTestHolds();
    static void setPlatformTest(std::function<bool()> test);

Q_SIGNALS:
    void locationChanged(const QString& location);

private:
    QString location_ = QStringLiteral("/");
};

// A new router, at "/".
AppRouter* createRouter();

// The process's router, created on first use and kept until the process ends.
AppRouter& appRouter();
