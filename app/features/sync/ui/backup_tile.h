#pragma once

#include "sync/backup_entry.h"
#include "ui/card.h"

namespace ui {
class IconButton;
}

// One file of the backup list: when it was taken, what kind and why, its size, and the two
// actions on it ("回溯到此版本", "删除").
class BackupTile : public ui::Card {
    Q_OBJECT
public:
    explicit BackupTile(const BackupEntry& entry, QWidget* parent = nullptr);

    const BackupEntry& entry() const { return entry_; }
    ui::IconButton* restoreButton() const { return restore_; }
    ui::IconButton* deleteButton() const { return delete_; }

    // "云端备份", "对端同步" or "本机备份".
    static QString kindLabel(const QString& kind);
    // "同步前", "导入前", "回溯前", "合并后", "清空记忆点前" or "手动".
    static QString reasonLabel(const QString& reason);

Q_SIGNALS:
    void restoreRequested(const BackupEntry& entry);
    void deleteRequested(const BackupEntry& entry);

private:
    BackupEntry entry_;
    ui::IconButton* restore_;
    ui::IconButton* delete_;
};
