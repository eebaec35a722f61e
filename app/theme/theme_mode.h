#pragma once

// How the app chooses between its light and dark palettes.
enum class ThemeMode { system, light, dark };
