/*
 * Lays out one backup as a card with an icon, its time, a line of details and two buttons, and
 * turns the stored words for kind and reason into labels. The card keeps its own copy of the entry
 * and sends it with its signals, while its owner can also reach the buttons directly to bind
 * actions to them.
 */
#include "features/sync/ui/backup_tile.h"

#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

BackupTile::BackupTile(const BackupEntry& entry, QWidget* parent)
    : ui::Card(parent)
    , entry_(entry)
{
    setObjectName(QStringLiteral("BackupTile"));
    column()->setContentsMargins(16, 12, 12, 12);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    column()->addLayout(row);
    // Only "local" gets the disk icon in a muted colour. Backups of kind "p2p" share the cloud
    // icon, and the subtitle tells them apart.
    const bool local = entry.kind == QLatin1String("local");
    auto* icon = new ui::IconView(local ? ui::Icon::save : ui::Icon::cloud,
        local ? ui::ColorRole::textSecondary : ui::ColorRole::primary, 20);
    icon->setObjectName(QStringLiteral("BackupTileIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* title = new ui::Label(entry.timeLabel(), ui::TextStyle::titleSmall);
    title->setObjectName(QStringLiteral("BackupTileTitle"));
    // Kind "p2p" with reason "sync" gives "对端同步 · 同步前 · " and then the size.
    auto* subtitle = new ui::Label(kindLabel(entry.kind) + QStringLiteral(" · ") + reasonLabel(entry.reason)
            + QStringLiteral(" · ") + entry.sizeLabel(),
        ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    subtitle->setObjectName(QStringLiteral("BackupTileSubtitle"));
    text->addWidget(title);
    text->addWidget(subtitle);
    row->addLayout(text, 1);

    restore_ = new ui::IconButton(ui::Icon::undo, QStringLiteral("回溯到此版本"));
    restore_->setObjectName(QStringLiteral("BackupRestoreButton"));
    delete_ = new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除"));
    delete_->setObjectName(QStringLiteral("BackupDeleteButton"));
    delete_->setRole(ui::ColorRole::danger);
    row->addWidget(restore_, 0, Qt::AlignVCenter);
    row->addWidget(delete_, 0, Qt::AlignVCenter);
    // The lambdas read the member, as the constructor's reference may be gone by the time of a
    // click.
    connect(restore_, &QAbstractButton::clicked, this, [this] { Q_EMIT restoreRequested(entry_); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { Q_EMIT deleteRequested(entry_); });
}

QString BackupTile::kindLabel(const QString& kind)
{
    if (kind == QLatin1String("cloud"))
        return QStringLiteral("云端备份");
    if (kind == QLatin1String("p2p"))
        return QStringLiteral("对端同步");
    // Takes "local" and any word not known above.
    return QStringLiteral("本机备份");
}

// Static, so that the questions before a restore or a deletion can name the reason in the tile's
// own words.
QString BackupTile::reasonLabel(const QString& reason)
{
    if (reason == QLatin1String("sync"))
        return QStringLiteral("同步前");
    if (reason == QLatin1String("import"))
        return QStringLiteral("导入前");
    if (reason == QLatin1String("restore"))
        return QStringLiteral("回溯前");
    if (reason == QLatin1String("post_merge"))
        return QStringLiteral("合并后");
    if (reason == QLatin1String("clear_memories"))
        return QStringLiteral("清空记忆点前");
    // "manual" has no test of its own and ends here, as does an empty or unknown reason.
    return QStringLiteral("手动");
}
