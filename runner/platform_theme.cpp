/*
 * Asks the platform for its light or dark preference afresh on each call and keeps no state.
 */
#include "platform_theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

std::optional<bool> PlatformTheme::systemPrefersDark()
{
#ifdef Q_OS_WIN
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme",
        RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing value, or one that is not a DWORD, ends here too.
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value == 0;
#else
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    // A theme such as "Adwaita:dark" decides before the palette is read and needs no application
    // object.
    if (gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return true;
    if (!qGuiApp)
        return std::nullopt;
    // Qt 6.4 has no colour-scheme query; the platform palette's window colour tells it.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: a window colour of #303030 gives 48, which is dark.
    return window.lightness() < 128;
#endif
}
