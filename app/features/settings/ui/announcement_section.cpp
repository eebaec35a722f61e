/*
 * Fills a settings block with a single announcement tile, which gets the container and does the
 * rest itself.
 */
#include "features/settings/ui/announcement_section.h"

#include "features/compliance/ui/announcement_tile.h"

AnnouncementSection::AnnouncementSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::announcement, QStringLiteral("公告"), parent)
{
    setObjectName(QStringLiteral("AnnouncementSection"));
    addChild(new AnnouncementTile(container));
}
