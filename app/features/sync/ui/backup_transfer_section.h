#pragma once

#include "features/settings/ui/settings_section.h"
#include "features/sync/application/departure_notice.h"
#include "ui/confirm_dialog.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace di {
class ProviderContainer;
}

namespace ui {
class BusyGroup;
class Button;
} // namespace ui

class SettingsEntryTile;

// The block "备份与数据迁移" of the global settings: the way to the backup page, and the two
// buttons that move all of the user's data out into one file and back in. Files are chosen
// through FileDialogs.
class BackupTransferSection : public SettingsSection {
    Q_OBJECT
public:
    explicit BackupTransferSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Shows a page over the settings; by default in a sheet of nearly the window's height.
    void setPageOpener(std::function<void(QWidget* page)> opener) { openPage_ = std::move(opener); }

    // An export or an import is under way (its button shows it); the other waits.
    bool isBusy() const;
    SettingsEntryTile* backupTile() const { return backupTile_; }
    ui::Button* exportButton() const { return export_; }
    ui::Button* importButton() const { return import_; }

public Q_SLOTS:
    void openBackups();

Q_SIGNALS:
    // An export or import has ended (or stopped early), whatever its outcome.
    void transferFinished();

private:
    QCoro::Task<void> exportAll();
    QCoro::Task<void> importAll();
    // The question before an import from `fileName` that deletes `departing` conversations here.
    static ui::ConfirmOptions importQuestion(
        const QString& fileName, int departing, DepartureNotice::Reach reach);

    di::ProviderContainer* container_;
    std::function<void(QWidget*)> openPage_;
    SettingsEntryTile* backupTile_;
    ui::Button* export_;
    ui::Button* import_;
    ui::BusyGroup* actions_;
};
