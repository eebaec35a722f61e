/*
 * Builds a settings block with one tile; a tap on it is announced and then shows the file manager
 * page, through the opener set from outside or else in a settings page sheet.
 */
#include "features/sync/ui/file_manager_section.h"

#include "features/settings/ui/settings_entry_tile.h"
#include "features/settings/ui/settings_page.h"
#include "ui/app_toast.h"

FileManagerSection::FileManagerSection(std::function<QWidget*()> makePage, QWidget* parent)
    : SettingsSection(ui::Icon::folder, QStringLiteral("文件管理"), parent)
    , makePage_(std::move(makePage))
{
    setObjectName(QStringLiteral("FileManagerSection"));
    tile_ = new SettingsEntryTile(ui::Icon::folder, QStringLiteral("已发送文件"),
        QStringLiteral("按会话归档，查看占用、多选删除文件副本"));
    tile_->setObjectName(QStringLiteral("FileManagerEntryTile"));
    connect(tile_, &ui::Card::clicked, this, &FileManagerSection::openFiles);
    addChild(tile_);
}

void FileManagerSection::openFiles()
{
    // Emitted before the page maker is tested, so a listener hears of the tap even when no page
    // can be built.
    Q_EMIT openRequested();
    if (!makePage_) {
        // The file manager page comes with the chat interface; until it is wired the tile says so.
        showAppToast(this, QStringLiteral("文件管理暂不可用"));
        return;
    }
    QWidget* page = makePage_();
    if (openPage_) {
        openPage_(page);
        return;
    }
    openSettingsPage(this, page);
}
