#pragma once

#include "sync/backup_entry.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class BackupService;
class QStackedWidget;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class BusyGroup;
class Button;
class Label;
class Slider;
class ToggleSwitch;
} // namespace ui

// The page "备份设置": the automatic-backup switches, the size limit, a backup by hand, and
// the list of backup files, each of which can be restored ("回溯") or deleted. Everything goes
// through the backup service of the given container. Opened from the settings list.
class BackupSheet : public QWidget {
    Q_OBJECT
public:
    explicit BackupSheet(di::ProviderContainer* container, QWidget* parent = nullptr);

    // A backup, a restore or a deletion is under way (its button shows it); the others wait.
    bool isBusy() const;

    // Reads the folder again and rebuilds the list.
    void refreshList();

    // The text of the dialog after a restore: sync is paused, and where to resume it.
    static QString restoreDoneText();

Q_SIGNALS:
    // The list on screen has been rebuilt (after loading, or after a failure to list).
    void listRefreshed();
    // A restore has ended, whatever its outcome.
    void restoreFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();
    void buildSettings(const BackupService& service);
    QCoro::Task<void> loadList();
    QCoro::Task<void> manualBackup();
    QCoro::Task<void> confirmDelete(BackupEntry entry);
    QCoro::Task<void> confirmRestore(BackupEntry entry);
    // Greys the list's actions while one of them runs.
    void applyBusy();
    void setLimitLabel(int megabytes);
    void commitLimit();
    void clearList();

    di::ProviderContainer* container_;
    QStackedWidget* stack_;
    QVBoxLayout* content_ = nullptr;
    ui::ToggleSwitch* enabled_ = nullptr;
    ui::ToggleSwitch* beforeSync_ = nullptr;
    ui::ToggleSwitch* beforeImport_ = nullptr;
    QList<QWidget*> dependentRows_;
    ui::Slider* limit_ = nullptr;
    ui::Label* limitValue_ = nullptr;
    ui::Button* backupNow_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    ui::BusyGroup* actions_;
    int listGeneration_ = 0;
};
