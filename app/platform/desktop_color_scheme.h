#pragma once

// The desktop's light or dark preference, which the "system" theme mode follows. On Windows the
// registry value AppsUseLightTheme (the same one the program reads for its title bar); on Linux
// a GTK_THEME that names a dark variant, else the colour scheme that Qt's platform theme hands
// over as its palette.
class DesktopColorScheme {
public:
    static bool prefersDark();
};
