/*
 * Shows one clickable row whose click goes through the same openPage() that other callers can use;
 * each call builds a new PrivacyScreen, so no widget state carries over from an earlier visit to
 * the page.
 */
#include "features/compliance/ui/privacy_settings_tile.h"

#include "features/compliance/ui/privacy_screen.h"
#include "ui/list_row.h"
#include "ui/page_layer.h"

#include <QVBoxLayout>

PrivacySettingsTile::PrivacySettingsTile(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , row_(new ui::ListRow(ui::Icon::shield, QStringLiteral("隐私与数据")))
{
    setObjectName(QStringLiteral("PrivacySettingsTile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(row_);
    row_->setClickable(true);
    connect(row_, &ui::ListRow::clicked, this, [this] { openPage(); });
}

ui::PageLayer* PrivacySettingsTile::openPage()
{
    return ui::PageLayer::push(this, QStringLiteral("隐私与数据"), new PrivacyScreen(container_));
}
