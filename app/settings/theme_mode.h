#pragma once

#include <QString>

// The user's choice of colour scheme; system follows the platform.
enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// Exactly "light" or "dark"; anything else is system.
ThemeMode themeModeFromName(const QString& name);
