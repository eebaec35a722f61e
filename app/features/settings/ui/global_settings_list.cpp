/*
 * Builds the column of settings blocks by walking a fixed slot order and asking one function for
 * the widget of each slot. That function looks in a process-wide table of registered makers first
 * and turns to the built-in section when the slot has none. The table is read only while a list is
 * being constructed, so a maker registered later shows up in lists built after that, not in those
 * already on screen.
 */
#include "features/settings/ui/global_settings_list.h"

#include "features/settings/ui/about_privacy_section.h"
#include "features/settings/ui/announcement_section.h"
#include "features/settings/ui/api_key_section.h"
#include "features/settings/ui/appearance_section.h"
#include "features/settings/ui/device_section.h"
#include "features/settings/ui/model_section.h"
#include "features/settings/ui/role_prompt_section.h"
#include "features/settings/ui/settings_section.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/file_manager_section.h"
#include "features/sync/ui/sync_behavior_section.h"
#include "features/sync/ui/sync_mode_section.h"
#include "ui/divider.h"
#include "ui/label.h"

#include <QHash>
#include <QVBoxLayout>

namespace {

// The table is a function-local static, created on the first call, so a maker can be registered
// during another file's static initialisation without relying on construction order. It has no
// lock: register makers and build lists on the same thread.
QHash<int, GlobalSettingsList::SectionMaker>& makers()
{
    static QHash<int, GlobalSettingsList::SectionMaker> table;
    return table;
}

struct StandIn {
    ui::Icon icon;
    QString title;
};

// Blocks still being built elsewhere keep their place and title in the list.
StandIn standInFor(GlobalSettingsList::Slot slot)
{
    using Slot = GlobalSettingsList::Slot;
    switch (slot) {
    case Slot::backupTransfer:
        return { ui::Icon::history, QStringLiteral("备份与数据迁移") };
    case Slot::fileManager:
        return { ui::Icon::folder, QStringLiteral("文件管理") };
    default:
        return { ui::Icon::settings, QString() };
    }
}

QWidget* makeStandIn(GlobalSettingsList::Slot slot)
{
    const StandIn standIn = standInFor(slot);
    auto* section = new SettingsSection(standIn.icon, standIn.title);
    section->setObjectName(QStringLiteral("SettingsStandIn"));
    auto* note = new ui::Label(
        QStringLiteral("此项设置即将开放"), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    section->addChild(note);
    return section;
}

// A registered maker wins even where a built-in section exists. The built-in sections are created
// without a parent; the constructor's layout adopts them.
QWidget* makeSection(GlobalSettingsList::Slot slot, di::ProviderContainer* container)
{
    using Slot = GlobalSettingsList::Slot;
    // A missing key yields an empty std::function, which tests false and falls through to the
    // switch; registering an empty maker has the same effect.
    if (const auto maker = makers().value(int(slot)))
        return maker(container);
    switch (slot) {
    case Slot::announcement:
        return new AnnouncementSection(container);
    case Slot::aiService:
        return new ApiKeySection(container);
    case Slot::model:
        return new ModelSection(container);
    case Slot::appearance:
        return new AppearanceSection(container);
    case Slot::rolePrompt:
        return new RolePromptSection(container);
    case Slot::device:
        return new DeviceSection(container);
    case Slot::syncMode:
        return new SyncModeSection(container);
    case Slot::syncBehavior:
        return new SyncBehaviorSection(container);
    case Slot::backupTransfer:
        return new BackupTransferSection(container);
    case Slot::fileManager:
        return new FileManagerSection();
    case Slot::aboutPrivacy:
        return new AboutPrivacySection(container);
    default:
        return makeStandIn(slot);
    }
}

} // namespace

const QList<GlobalSettingsList::Slot>& GlobalSettingsList::order()
{
    // Kept by hand beside the enum: a new slot stays invisible until it is listed here, and it
    // needs its own case in makeSection() too.
    static const QList<Slot> order { Slot::announcement, Slot::aiService, Slot::model, Slot::appearance,
        Slot::rolePrompt, Slot::device, Slot::syncMode, Slot::syncBehavior, Slot::backupTransfer,
        Slot::fileManager, Slot::aboutPrivacy };
    return order;
}

void GlobalSettingsList::setSectionMaker(Slot slot, SectionMaker maker)
{
    // A second maker for the same slot replaces the first.
    makers().insert(int(slot), std::move(maker));
}

GlobalSettingsList::GlobalSettingsList(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GlobalSettingsList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 32);
    column->setSpacing(0);
    for (const Slot slot : order()) {
        // Empty only before the first block, so dividers fall between neighbours alone: eleven
        // slots get ten dividers.
        if (!sections_.isEmpty()) {
            // 32 px between neighbours with the line in the middle.
            column->addSpacing(16);
            column->addWidget(new ui::Divider);
            column->addSpacing(15);
        }
        QWidget* section = makeSection(slot, container);
        sections_.append(section);
        // The layout makes the block a child of this list, so sections_ holds plain pointers that
        // own nothing.
        column->addWidget(section);
    }
    // Takes up spare height, so the blocks stay at the top when the list is shorter than its
    // frame.
    column->addStretch(1);
}
