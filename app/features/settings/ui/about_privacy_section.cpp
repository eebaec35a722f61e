/*
 * Fills a settings block with the privacy tile, which gets the container, followed by a fixed row
 * with the app's name and traits.
 */
#include "features/settings/ui/about_privacy_section.h"

#include "features/compliance/ui/privacy_settings_tile.h"
#include "ui/list_row.h"

AboutPrivacySection::AboutPrivacySection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::info, QStringLiteral("关于与隐私"), parent)
{
    setObjectName(QStringLiteral("AboutPrivacySection"));
    addChild(new PrivacySettingsTile(container));
    // No handler is connected to this row; it only shows text.
    auto* about = new ui::ListRow(
        ui::Icon::info, QStringLiteral("Morrowick"), QStringLiteral("P2P 直连 · CRDT 用户裁决 · 多厂商 AI"));
    about->setObjectName(QStringLiteral("AboutRow"));
    about->setIconRole(ui::ColorRole::primary);
    addChild(about);
}
