#pragma once

#include <optional>

// The desktop's light/dark preference. On Windows the registry value AppsUseLightTheme; on
// Linux the colour scheme that the desktop hands to Qt. None when it cannot be told.
class PlatformTheme {
public:
    static std::optional<bool> systemPrefersDark();
};
