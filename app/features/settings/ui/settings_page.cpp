#include "features/settings/ui/settings_page.h"

#include "ui/bottom_sheet.h"

ui::BottomSheet* openSettingsPage(QWidget* context, QWidget* page)
{
    ui::BottomSheetOptions options;
    options.initial = 0.96;
    options.min = 0.3;
    options.max = 0.96;
    // A page, not a peek: it neither drags nor closes on a click beside it.
    options.draggable = false;
    options.closeOnBarrier = false;
    options.maxWidth = 880;
    return ui::BottomSheet::open(context, page, options);
}
