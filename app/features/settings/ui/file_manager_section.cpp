/*
 * Builds the settings block with the tile for sent files; each opening asks makePage_ for a page
 * and hands it to the opener, if one is set, or else to a bottom sheet.
 */
#include "features/settings/ui/file_manager_section.h"

#include "features/settings/ui/settings_block_header.h"
#include "ui/bottom_sheet.h"

#include <QVBoxLayout>

FileManagerSection::FileManagerSection(std::function<QWidget*()> makePage, QWidget* parent)
    : QWidget(parent)
    , makePage_(std::move(makePage))
{
    setObjectName(QStringLiteral("FileManagerSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeSettingsBlockHeader(ui::Icon::folder, QStringLiteral("文件管理")));
    auto* entry = makeSettingsEntryTile(
        ui::Icon::folder, QStringLiteral("已发送文件"), QStringLiteral("按会话归档，查看占用、多选删除文件副本"));
    entry->setObjectName(QStringLiteral("FileManagerEntryTile"));
    connect(entry, &ui::Card::clicked, this, &FileManagerSection::openFiles);
    column->addWidget(entry);
}

void FileManagerSection::openFiles()
{
    // Sent before makePage_ is tested, so a listener can react even when the section was built
    // without a page factory.
    Q_EMIT openRequested();
    if (!makePage_)
        return;
    // Called anew for each opening; no page is kept here for the next time.
    QWidget* page = makePage_();
    if (openPage_) {
        openPage_(page);
        return;
    }
    ui::BottomSheetOptions options;
    options.initial = 0.96;
    options.min = 0.3;
    options.max = 0.96;
    options.draggable = false;
    ui::BottomSheet::open(this, page, options);
}
