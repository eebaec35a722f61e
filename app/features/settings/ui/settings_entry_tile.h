#pragma once

#include "ui/app_icon.h"
#include "ui/card.h"

#include <QString>

// A tinted, tappable tile of the settings list that leads to another page: the icon, the title
// in the accent colour, a subtitle and a chevron. Connect to clicked() (mouse, Enter or Space).
class SettingsEntryTile : public ui::Card {
    Q_OBJECT
public:
    SettingsEntryTile(
        ui::Icon icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};
