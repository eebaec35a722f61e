/*
 * Wraps one clickable list row whose subtitle depends on the edition and whose click opens the
 * announcement sheet.
 */
#include "features/compliance/ui/announcement_tile.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/ui/show_announcement.h"
#include "ui/list_row.h"

#include <QVBoxLayout>

// The subtitle is chosen once, here, and does not follow later configuration changes. The
// container is kept as a plain pointer for the click handler, so it must outlive the tile.
AnnouncementTile::AnnouncementTile(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , row_(new ui::ListRow(ui::Icon::announcement, QStringLiteral("公告"),
          container->read(platformComplianceProvider).showAuthorSupport
              ? QStringLiteral("作者主页 · 打赏 · 版本亮点")
              : QStringLiteral("版本亮点")))
{
    setObjectName(QStringLiteral("AnnouncementTile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(row_);
    row_->setIconRole(ui::ColorRole::primary);
    row_->setClickable(true);
    connect(row_, &ui::ListRow::clicked, this, [this] { showAnnouncement(this, container_); });
}
