/*
 * Hands a new AnnouncementBody to a bottom sheet; the three sizes are fractions, so 0.88 means 88
 * %.
 */
#include "features/compliance/ui/show_announcement.h"

#include "features/compliance/ui/announcement_body.h"
#include "ui/bottom_sheet.h"

ui::BottomSheet* showAnnouncement(QWidget* view, di::ProviderContainer* container)
{
    return ui::BottomSheet::open(
        view, new AnnouncementBody(container), { .initial = 0.88, .min = 0.5, .max = 0.96 });
}
