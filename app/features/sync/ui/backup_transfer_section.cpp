/*
 * Offers the way to the backup page and moves all data out to a file or in from one. Export
 * gathers a package, then asks where to save it. Import reads and unpacks the chosen file, counts
 * what would be lost, asks, and only then replaces data and has the screens refreshed. Both are
 * bound to one busy group, so the other button waits while one runs, and transferFinished follows
 * success, failure and cancelling alike as long as the section still exists.
 */
#include "features/sync/ui/backup_transfer_section.h"

#include "base/di/provider_container.h"
#include "base/run_in_background.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "features/settings/ui/settings_entry_tile.h"
#include "features/settings/ui/settings_page.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/departure_warning.h"
#include "platform/file_dialogs.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "sync/backup_service.h"
#include "sync/full_data_import_refresh.h"
#include "sync/full_data_transfer_service.h"
#include "sync/unpacked_package.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// One decimal, with 1024 bytes to the kilobyte: 1536 gives "1.5".
QString kilobytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1);
}

// An empty result stands for an empty path, a file that cannot be opened and a file without
// content alike. importAll() treats them all as unreadable.
QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

BackupTransferSection::BackupTransferSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::database, QStringLiteral("备份与数据迁移"), parent)
    , container_(container)
    , actions_(new ui::BusyGroup(this))
{
    setObjectName(QStringLiteral("BackupTransferSection"));
    backupTile_ = new SettingsEntryTile(ui::Icon::history, QStringLiteral("备份与回溯"),
        QStringLiteral("同步/导入前自动留快照，误操作可一键找回"));
    backupTile_->setObjectName(QStringLiteral("BackupEntryTile"));
    connect(backupTile_, &ui::Card::clicked, this, &BackupTransferSection::openBackups);
    addChild(backupTile_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    export_ = new ui::Button(QStringLiteral("导出全部"), ui::Button::Kind::filled);
    export_->setObjectName(QStringLiteral("ExportAllButton"));
    export_->setIcon(ui::Icon::exportData);
    import_ = new ui::Button(QStringLiteral("导入全部"), ui::Button::Kind::outlined);
    import_->setObjectName(QStringLiteral("ImportAllButton"));
    import_->setIcon(ui::Icon::importData);
    buttons->addWidget(export_, 1);
    buttons->addWidget(import_, 1);
    addChildLayout(buttons);
    actions_->bind(export_, [this] { return exportAll(); });
    actions_->bind(import_, [this] { return importAll(); });
    connect(actions_, &ui::BusyGroup::busyChanged, this, [this](bool busy) {
        // The running one shows the spinner; the other waits.
        for (ui::Button* button : { export_, import_ }) {
            if (button != actions_->runningButton())
                button->setEnabled(!busy);
        }
    });

    addChild(new ui::Label(
        QStringLiteral("支持 Web / iOS / Android / macOS / Windows 五端互通（.zip 全量包或 .db 快照）。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
}

void BackupTransferSection::openBackups()
{
    // Created without a parent and handed on at once, either to the openPage_ callback, if one is
    // set, or to the usual settings page.
    auto* page = new BackupSheet(container_);
    if (openPage_) {
        openPage_(page);
        return;
    }
    openSettingsPage(this, page);
}

bool BackupTransferSection::isBusy() const
{
    return actions_->isBusy();
}

// Packs everything in memory first and opens the save dialog afterwards, so a failure while
// packing is reported without asking for a place to save.
QCoro::Task<void> BackupTransferSection::exportAll()
{
    QPointer<BackupTransferSection> self(this);
    di::ProviderContainer* container = container_;
    QString message;
    bool failed = false;
    try {
        auto readingService = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(readingService);
        auto readingRepo = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(readingRepo);
        auto lock = container->read(dbLockProvider);
        auto snapshots = container->read(dbSnapshotAdapterProvider);
        auto exporting = FullDataTransferService::exportAll(service, lock, repo->prefs(), snapshots);
        FullDataExportResult result = co_await std::move(exporting);
        // With the section gone no save dialog is opened, and the packed bytes are dropped.
        if (!self)
            co_return;
        // Taken now because the bytes are moved into the request below, and the message still
        // needs their size.
        const qint64 size = result.bytes.size();
        FileDialogs::SaveRequest request;
        request.title = QStringLiteral("导出全部数据");
        request.fileName = result.suggestedFileName;
        request.bytes = std::move(result.bytes);
        request.extensions = { QStringLiteral("zip") };
        auto saving = FileDialogs::saveWithFallback(std::move(request));
        const std::optional<QString> path = co_await std::move(saving);
        // No path means that nothing was saved. The message then stays empty and no toast is
        // shown, but transferFinished is still sent.
        if (path)
            message = QStringLiteral("已导出全量备份（") + kilobytes(size) + QStringLiteral(" KB，含 ")
                + QString::number(result.prefsCount) + QStringLiteral(" 项设置）");
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("导出全部数据失败：") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!message.isEmpty())
        showAppToast(this, message, std::chrono::seconds(5), failed);
    Q_EMIT transferFinished();
}

// Works on a local container pointer and tests the section after its waits, so that it can finish
// the import even when the section has been closed.
QCoro::Task<void> BackupTransferSection::importAll()
{
    QPointer<BackupTransferSection> self(this);
    di::ProviderContainer* container = container_;
    QString path;
    try {
        FileDialogs::OpenRequest request;
        request.title = QStringLiteral("导入全部数据");
        auto opening = FileDialogs::openInLastFolder(request);
        const QStringList chosen = co_await std::move(opening);
        if (!chosen.isEmpty())
            path = chosen.first();
    } catch (...) {
        // A dialog that cannot be shown is not reported, like a cancelled one.
    }
    // A cancelled dialog counts as a finished transfer for those who listen, while a destroyed
    // section has no one left to tell.
    if (!self || path.isEmpty()) {
        if (self)
            Q_EMIT transferFinished();
        co_return;
    }

    // The file is read and unpacked before the question, so that the question can say what the
    // import takes away: the conversations here that the file lacks go here and, at the next
    // sync, everywhere. Nothing of this device's data changes until the answer is yes.
    QString message;
    bool failed = false;
    try {
        // Read on another thread, so that a large package does not freeze the window. The path is
        // copied into the task for that thread.
        auto reading = runInBackground<QByteArray>([path] { return readWholeFile(path); });
        QByteArray bytes = co_await std::move(reading);
        if (bytes.isEmpty())
            throw std::runtime_error("无法读取所选文件内容");
        auto unpacking = FullDataTransferService::unpack(std::move(bytes));
        std::shared_ptr<UnpackedPackage> unpacked = co_await std::move(unpacking);
        auto readingService = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(readingService);
        // The count reads the unpacked database from its file. The local shared pointer keeps the
        // package through the count and the question, and the import then uses it without
        // unpacking again.
        auto counting = service->departingCount(unpacked->database.path());
        const int departing = co_await std::move(counting);
        auto reaching = DepartureNotice::reachOf(container);
        const DepartureNotice::Reach reach = co_await std::move(reaching);
        if (!self)
            co_return;

        auto asking
            = ui::ConfirmDialog::ask(this, importQuestion(QFileInfo(path).fileName(), departing, reach));
        const bool confirmed = co_await std::move(asking);
        // Closing the section while the question is open ends the import here, before anything is
        // replaced.
        if (!self)
            co_return;
        if (!confirmed) {
            Q_EMIT transferFinished();
            co_return;
        }

        auto readingRepo = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(readingRepo);
        // From the yes until the import is done the section is not tested, so closing it does not
        // break off a replacement under way. The package is moved in and must not be used below.
        auto importing = FullDataTransferService::importUnpacked(
            service, std::move(unpacked), repo->prefs(), repo->secretStore());
        const FullDataImportResult result = co_await std::move(importing);
        // Every screen re-reads the restored data and settings, even when this one is gone.
        refreshAfterFullDataImport(*container);
        // For 2048000 bytes the text says 2000.0 KB. The part about settings is added only if the
        // package had any.
        message
            = QStringLiteral("全量数据导入完成（数据库 ") + kilobytes(result.dbBytes) + QStringLiteral(" KB");
        if (result.hadPrefs)
            message += QStringLiteral("，已恢复 ") + QString::number(result.prefsRestored)
                + QStringLiteral(" 项设置");
        message += QStringLiteral("）");
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("导入失败：") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    showAppToast(this, message, failed ? std::chrono::seconds(5) : std::chrono::seconds(6), failed);
    Q_EMIT transferFinished();
}

// Builds the question in one of two forms, depending on whether conversations would be lost.
// Marked destructive in both, as the import replaces data either way.
ui::ConfirmOptions BackupTransferSection::importQuestion(
    const QString& fileName, int departing, DepartureNotice::Reach reach)
{
    ui::ConfirmOptions options;
    options.title = QStringLiteral("导入全部数据？");
    options.confirmText = QStringLiteral("确认导入");
    options.destructive = true;
    const QString opening
        = QStringLiteral("即将从「") + fileName + QStringLiteral("」恢复全部对话、记忆点与设置。");
    // Nothing departs, so the opening and the closing words fit into the plain message and no
    // extra widget is needed.
    if (departing <= 0) {
        options.message = opening + QStringLiteral("\n\n") + DepartureNotice::importClosing(departing);
        return options;
    }
    options.message = opening;
    // The warning has to stand between the opening and the closing words. The opening stays in the
    // message, and the closing moves into this widget, below the warning.
    auto* extra = new QWidget();
    auto* column = new QVBoxLayout(extra);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        new DepartureWarning(DepartureNotice::warning(departing, reach, DepartureNotice::Cause::import)));
    auto* closing = new ui::Label(
        DepartureNotice::importClosing(departing), ui::TextStyle::body, ui::ColorRole::textSecondary);
    closing->setObjectName(QStringLiteral("ImportClosingText"));
    column->addWidget(closing);
    // The widget has no parent at this point and is passed on with the options, so each result of
    // this method is meant for one dialog.
    options.extra = extra;
    return options;
}
