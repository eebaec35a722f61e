/*
 * Builds two pieces of the settings screens from icons, labels and a card. Each call returns a new
 * widget without a parent, so the caller owns it until a layout or parent takes it.
 */
#include "features/settings/ui/settings_block_header.h"

#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

QWidget* makeSettingsBlockHeader(ui::Icon icon, const QString& title)
{
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ui::IconView(icon, ui::ColorRole::primary, 20));
    // Stretch 1 hands the title the width the icon leaves, which keeps the icon at the left edge.
    row->addWidget(new ui::Label(title, ui::TextStyle::titleMedium), 1);
    return header;
}

ui::Card* makeSettingsEntryTile(ui::Icon icon, const QString& title, const QString& subtitle)
{
    auto* card = new ui::Card();
    card->setTone(ui::Card::Tone::soft);
    card->setClickable(true);
    card->setPadding(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(new ui::IconView(icon, ui::ColorRole::primary, 22));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(new ui::Label(title, ui::TextStyle::titleSmall, ui::ColorRole::primary));
    text->addWidget(new ui::Label(subtitle, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    // The texts take the spare width, which pushes the chevron to the tile's right end.
    row->addLayout(text, 1);
    row->addWidget(new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::textSecondary, 18));
    card->column()->addLayout(row);
    return card;
}
