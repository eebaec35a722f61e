#pragma once

#include <QColor>

#include <optional>

// The colours of one theme. Screens read the active one through AppColors; the root view
// publishes it in ActiveTheme whenever the theme mode, the accent or the platform changes.
struct AppPalette {
    enum class Brightness { light, dark };

    QColor primary;
    QColor primarySoft;
    QColor background;
    QColor surface;
    QColor outline;
    QColor textPrimary;
    QColor textSecondary;
    QColor danger;
    Brightness brightness = Brightness::light;
    // The amber set in which pinned messages are drawn.
    QColor anchorSurface;
    QColor anchorBorder;
    QColor anchorText;
    QColor anchorAccent;

    bool isDark() const { return brightness == Brightness::dark; }

    static AppPalette light();
    static AppPalette dark();

    bool operator==(const AppPalette& other) const;
    bool operator!=(const AppPalette& other) const { return !(*this == other); }
};

// The palette with the user's accent as its primary colour; without an accent, the palette
// itself. The soft primary is the accent made translucent, more so on a light background.
AppPalette applyAccent(const AppPalette& palette, const std::optional<QColor>& accent);
