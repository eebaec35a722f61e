/*
 * Answers whether the desktop prefers dark: by a registry value on Windows, by GTK_THEME
 * elsewhere, and in both cases by Qt's window colour when that gives no answer.
 */
#include "platform/desktop_color_scheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QString>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Lightness runs from 0 to 255, so below 128 is the darker half.
bool paletteIsDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

bool DesktopColorScheme::prefersDark()
{
#ifdef Q_OS_WIN
    // Qt's Windows palette stays light whatever the user chose; the registry holds the choice.
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme",
        RRF_RT_REG_DWORD, nullptr, &value, &size);
    // The value is 0 for dark; when it cannot be read, the palette decides.
    if (status == ERROR_SUCCESS)
        return value == 0;
    return paletteIsDark();
#else
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    if (gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return true;
    if (gtkTheme.endsWith(QLatin1String(":light"), Qt::CaseInsensitive))
        return false;
    return paletteIsDark();
#endif
}
