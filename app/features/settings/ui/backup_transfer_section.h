#pragma once

#include "app_runtime.h"
#include "features/settings/ui/full_data_file_dialogs.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace di {
class ProviderContainer;
}

namespace ui {
class Button;
}

// The block "备份与数据迁移" of the global settings: the way to the backup page, and the two
// buttons that move all of the user's data out into one file and back in.
class BackupTransferSection : public QWidget {
    Q_OBJECT
public:
    explicit BackupTransferSection(
        di::ProviderContainer* container = AppRuntime::container(), QWidget* parent = nullptr);

    // Replaces the native save and open dialogs.
    void setFileDialogs(FullDataFileDialogs dialogs) { dialogs_ = std::move(dialogs); }
    // Shows a page over the settings; by default in a full-height sheet.
    void setPageOpener(std::function<void(QWidget* page)> opener) { openPage_ = std::move(opener); }

    bool isBusy() const { return busy_; }
    ui::Button* exportButton() const { return export_; }
    ui::Button* importButton() const { return import_; }

public Q_SLOTS:
    void openBackups();

Q_SIGNALS:
    // An export or import has ended, whatever its outcome.
    void transferFinished();

private:
    QCoro::Task<void> exportAll();
    QCoro::Task<void> importAll();
    void setBusy(bool busy);

    di::ProviderContainer* container_;
    FullDataFileDialogs dialogs_;
    std::function<void(QWidget*)> openPage_;
    ui::Button* export_;
    ui::Button* import_;
    bool busy_ = false;
};
