#pragma once

#include "ui/app_icon.h"
#include "ui/card.h"

#include <QString>

class QWidget;

// The header row of a block of the global settings: the icon in the accent colour and the
// title in bold.
QWidget* makeSettingsBlockHeader(ui::Icon icon, const QString& title);

// A tinted, tappable tile leading to another page: icon, accent-coloured title, subtitle and
// a chevron; connect to its clicked() signal.
ui::Card* makeSettingsEntryTile(ui::Icon icon, const QString& title, const QString& subtitle);
