#pragma once

#include <QColor>

// The active palette's colours, for code that paints. Read at paint time so that a theme
// change shows at the next repaint.
class AppColors {
public:
    static QColor primary();
    static QColor primarySoft();
    static QColor background();
    static QColor surface();
    static QColor outline();
    static QColor textPrimary();
    static QColor textSecondary();
    static QColor danger();
    static bool isDark();
    static QColor anchorSurface();
    static QColor anchorBorder();
    static QColor anchorText();
    static QColor anchorAccent();
};
