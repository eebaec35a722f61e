/*
 * Starts the application: reads the arguments, lets Qt take its own, sizes the main window from
 * the screen's work area and runs the event loop until it quits. The arguments and a copy of argv
 * must be taken before QApplication is constructed, because it edits argc and argv in place.
 */
#include "command_line.h"
#include "engine_project.h"
#include "first_frame_probe.h"
#include "host_window.h"
#include "window_geometry.h"

#include <QApplication>
#include <QScreen>

#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <io.h>

namespace {
void CreateAndAttachConsole()
{
    // This fails when the process already has a console; the streams then stay as they are.
    if (!::AllocConsole())
        return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}
} // namespace
#endif

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // Joins the console of the launching process if there is one; a new console opens only under a
    // debugger.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent())
        CreateAndAttachConsole();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::string> arguments = getCommandLineArguments();
#else
    std::vector<std::string> arguments = entryArgumentsFromArgv(argc, argv);
#endif
    const std::vector<const char*> originalArgv(argv, argv + argc);

    QApplication::setApplicationName(QStringLiteral("morrowick"));
    QApplication::setApplicationVersion(QStringLiteral(MORROWICK_VERSION_TEXT));
    QApplication::setOrganizationName(QString());
    QApplication application(argc, argv);
    // Qt's own options ("-style fusion") are Qt's: they must not reach the launch-file scan.
    arguments = argumentsQtLeft(arguments, originalArgv, argc, argv);

    // Declared after the application and so destroyed before it, as a QWidget must not outlive
    // QApplication.
    HostWindow window(EngineProject::forDataFolder(std::move(arguments)));

    QRect workArea;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // The rule works on physical pixels.
        const QRect logical = primary->availableGeometry();
        const double dpr = primary->devicePixelRatio();
        // A logical area of 1280x720 at a ratio of 1.5 becomes 1920x1080. With no screen the area
        // stays 0x0.
        workArea = QRect(0, 0, int(logical.width() * dpr), int(logical.height() * dpr));
    }
    const WindowGeometry geometry = windowGeometryForWorkArea(workArea.width(), workArea.height());
    FirstFrameProbe::installFromEnvironment(&window);
    if (!window.Create(QStringLiteral("morrowick"), geometry.origin, geometry.size))
        return 1;
    window.SetQuitOnClose(true);

    application.exec();
#ifdef Q_OS_WIN
    ::CoUninitialize();
#endif
    return 0;
}
