/*
 * Fills a card in its constructor with an icon, two lines of text and a chevron; clicks come from
 * the card itself.
 */
#include "features/settings/ui/settings_entry_tile.h"

#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

SettingsEntryTile::SettingsEntryTile(
    ui::Icon icon, const QString& title, const QString& subtitle, QWidget* parent)
    : ui::Card(parent)
{
    setTone(ui::Card::Tone::soft);
    setClickable(true);
    setPadding(16);
    // The title is drawn by a child label, so the clickable card needs the name itself for a
    // screen reader to announce it.
    setAccessibleName(title);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    row->addWidget(new ui::IconView(icon, ui::ColorRole::primary, 22), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout();
    text->setSpacing(4);
    text->addWidget(new ui::Label(title, ui::TextStyle::titleSmall, ui::ColorRole::primary));
    text->addWidget(new ui::Label(subtitle, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    row->addLayout(text, 1);
    row->addWidget(
        new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::textSecondary, 18), 0, Qt::AlignVCenter);
    column()->addLayout(row);
}
