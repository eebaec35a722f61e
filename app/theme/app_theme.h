#pragma once

#include "theme/app_palette.h"

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// Everything a widget tree needs to look like one palette: the Qt palette, the font with its
// CJK fallbacks and a style sheet with the app's card, button, dialog and text roles. A widget
// opts into a role with a dynamic property (card, filled on a QPushButton, dialog, topBar, and
// textStyle = titleLarge | titleMedium | titleSmall | bodyLarge | bodyMedium | bodySmall) and
// sets styleSheet on itself.
struct AppTheme {
    AppPalette source;
    QPalette palette;
    QFont font;
    QString styleSheet;

    // Reads the interface font from ActiveTheme, so set that first.
    static AppTheme build(const AppPalette& palette);

    // The families tried in turn for every character: the interface font (or the platform's
    // default), then the CJK fallbacks.
    static QStringList fontFamilies(const std::optional<QString>& uiFontFamily);

    // Text on a filled button.
    static QColor onPrimary(const AppPalette& palette);

    // Restyles the widget and everything inside it, now and whenever widgets are added.
    void applyTo(QWidget* root) const;
};
