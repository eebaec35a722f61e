/*
 * Puts the settings list into one of two frames: a sheet with a header above a scroll area, or a
 * bare scroll area used as a page. Each frame builds its own list from the container it is given,
 * so two open frames share no widgets.
 */
#include "features/settings/ui/global_settings_sheet.h"

#include "features/settings/ui/global_settings_list.h"
#include "ui/bottom_sheet.h"
#include "ui/color_role.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"

#include <QVBoxLayout>

GlobalSettingsSheet::GlobalSettingsSheet(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , header_(new ui::SheetHeader(QStringLiteral("全局设置"), ui::SheetHeader::Leading::back, false))
    , scroll_(new ui::ScrollArea)
    , list_(new GlobalSettingsList(container))
{
    setObjectName(QStringLiteral("GlobalSettingsSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    // Only the list goes into the scroll area, so the header stays in place while the blocks move.
    scroll_->setWidget(list_);
    // The stretch gives the scroll area all the height the header leaves.
    column->addWidget(scroll_, 1);
}

ui::BottomSheet* GlobalSettingsSheet::open(QWidget* context, di::ProviderContainer* container)
{
    return ui::BottomSheet::open(context, new GlobalSettingsSheet(container),
        ui::BottomSheetOptions { .initial = 0.75, .min = 0.25, .max = 0.9 });
}

QWidget* GlobalSettingsSheet::content(di::ProviderContainer* container, QWidget* parent)
{
    auto* scroll = new ui::ScrollArea(parent);
    scroll->setObjectName(QStringLiteral("GlobalSettingsPage"));
    scroll->setWidget(new GlobalSettingsList(container));
    return scroll;
}
