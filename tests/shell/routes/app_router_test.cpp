/*
 * Checks which page the router builds for a location, telling pages apart by their type. The pages
 * get empty hooks and a local parent, and nothing is started or shown.
 */
#include "shell/routes/app_router.h"
#include "shell/routes/route_error_page.h"
#include "shell/windows_shell.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(AppRouter, StartsAtTheShellRoute)
{
    std::unique_ptr<AppRouter> router(createRouter());
    EXPECT_EQ(router->location(), "/");
    QWidget parent;
    EXPECT_NE(qobject_cast<WindowsShell*>(router->buildPage(&parent, nullptr, ShellHooks {})), nullptr);
}

TEST(AppRouter, UnknownLocationsShowTheErrorPage)
{
    struct Case {
        QString location;
        bool shell;
    };
    // A query doesn't change the match: "/?tab=1" opens the shell just as "/" does. An empty
    // location isn't taken for "/" and leads to the error page, which repeats the location as it
    // was given.
    const Case cases[] = {
        { "/", true },
        { "/?tab=1", true },
        { "/settings", false },
        { "/chat/conv-1", false },
        { "", false },
        { "页面", false },
    };
    for (const Case& c : cases) {
        std::unique_ptr<AppRouter> router(createRouter());
        router->go(c.location);
        QWidget parent;
        QWidget* page = router->buildPage(&parent, nullptr, ShellHooks {});
        if (c.shell) {
            EXPECT_NE(qobject_cast<WindowsShell*>(page), nullptr) << c.location.toStdString();
        } else {
            auto* error = qobject_cast<RouteErrorPage*>(page);
            ASSERT_NE(error, nullptr) << c.location.toStdString();
            EXPECT_EQ(error->text(), "页面未找到: " + c.location);
        }
    }
}

TEST(AppRouter, ProcessRouterIsCreatedOnce)
{
    // Compares addresses, so two equal but separate routers would fail.
    EXPECT_EQ(&appRouter(), &appRouter());
}

} // namespace
