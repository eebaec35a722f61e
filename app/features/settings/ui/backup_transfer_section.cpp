/*
 * Builds a settings block with one tile and two buttons, and runs the full export and the full
 * import as coroutines started by clicks. Both get the backup service and the settings repository
 * from the provider container, pass them to FullDataTransferService, and report a result or a
 * caught std::exception in a toast. They share busy_, which turns away a second run and which
 * setBusy mirrors onto the buttons. Both hold a QPointer to the section and test it before showing
 * the result, because the widget can be destroyed while a coroutine is suspended.
 */
#include "features/settings/ui/backup_transfer_section.h"

#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/di/provider_container.h"
#include "features/settings/data/settings_providers.h"
#include "features/settings/ui/settings_block_header.h"
#include "sync/backup_service.h"
#include "sync/full_data_import_refresh.h"
#include "sync/full_data_transfer_service.h"
#include "ui/app_toast.h"
#include "ui/backup_sheet.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Divides by 1024 and keeps one decimal, so 1536 bytes become "1.5"; the callers append the unit.
QString kilobytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1);
}

// Pages pushed from the settings take the whole height of the window.
void openInSheet(QWidget* context, QWidget* page)
{
    // The sheet opens at its largest size, since initial equals max, and cannot be dragged.
    ui::BottomSheetOptions options;
    options.initial = 0.96;
    options.min = 0.3;
    options.max = 0.96;
    options.draggable = false;
    ui::BottomSheet::open(context, page, options);
}

} // namespace

BackupTransferSection::BackupTransferSection(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , dialogs_(FullDataFileDialogs::native())
{
    setObjectName(QStringLiteral("BackupTransferSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeSettingsBlockHeader(ui::Icon::history, QStringLiteral("备份与数据迁移")));

    auto* entry = makeSettingsEntryTile(
        ui::Icon::history, QStringLiteral("备份与回溯"), QStringLiteral("同步/导入前自动留快照，误操作可一键找回"));
    entry->setObjectName(QStringLiteral("BackupEntryTile"));
    connect(entry, &ui::Card::clicked, this, &BackupTransferSection::openBackups);
    column->addWidget(entry);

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
    column->addLayout(buttons);
    // The returned task is dropped on purpose in both handlers: a QCoro task starts at once and
    // runs on without its handle, so the click handler returns at the first suspension.
    connect(export_, &QAbstractButton::clicked, this, [this] { exportAll(); });
    connect(import_, &QAbstractButton::clicked, this, [this] { importAll(); });

    column->addWidget(new ui::Label(QStringLiteral("支持 Web / iOS / Android / macOS / Windows 五端互通（.zip 全量包或 .db 快照）。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
}

void BackupTransferSection::openBackups()
{
    // The page is created without a parent and goes to exactly one receiver: the opener set with
    // setPageOpener, or the sheet.
    auto* page = new BackupSheet(container_);
    if (openPage_) {
        openPage_(page);
        return;
    }
    openInSheet(this, page);
}

void BackupTransferSection::setBusy(bool busy)
{
    // The flag is what exportAll and importAll test on entry. The export button carries the busy
    // state for an import as well, while the import button is merely disabled.
    busy_ = busy;
    export_->setBusy(busy);
    import_->setEnabled(!busy);
}

QCoro::Task<void> BackupTransferSection::exportAll()
{
    // A call during a running transfer ends here without transferFinished; the signal comes from
    // the run in progress.
    if (busy_)
        co_return;
    QPointer<BackupTransferSection> self(this);
    // Set before the first co_await, because the event loop delivers further clicks while the
    // coroutine is suspended.
    setBusy(true);
    // Stays empty when the save dialog is cancelled, and then no toast appears.
    QString message;
    bool failed = false;
    try {
        auto readingService = container_->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(readingService);
        auto readingRepo = container_->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(readingRepo);
        auto lock = container_->read(dbLockProvider);
        auto snapshots = container_->read(dbSnapshotAdapterProvider);
        auto exporting = FullDataTransferService::exportAll(service, lock, repo->prefs(), snapshots);
        const FullDataExportResult result = co_await std::move(exporting);
        // The dialog below needs a living parent, and the export may have outlasted the section.
        if (!self)
            co_return;
        // The request carries the finished archive, so the save callback both asks for the place
        // and writes the file. The success text is therefore built only after a path has come
        // back.
        FullDataFileDialogs::SaveRequest request { QStringLiteral("导出全部数据"), result.suggestedFileName,
            result.bytes, { QStringLiteral("zip") } };
        std::optional<QString> path;
        try {
            path = dialogs_.save(this, request);
        } catch (...) {
            // Some platforms refuse the filter: once more without it.
            request.extensions.clear();
            // A std::exception from this second attempt reaches the outer handler and becomes the
            // error toast.
            path = dialogs_.save(this, request);
        }
        if (path)
            message = QStringLiteral("已导出全量备份（") + kilobytes(result.bytes.size()) + QStringLiteral(" KB，含 ")
                + QString::number(result.prefsCount) + QStringLiteral(" 项设置）");
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("导出全部数据失败：") + QString::fromUtf8(error.what());
    }
    // Tested again because a native file dialog runs its own event loop, in which the section can
    // be destroyed.
    if (!self)
        co_return;
    if (!message.isEmpty())
        showAppToast(this, message, std::chrono::seconds(5), failed);
    // Cleared before the signal, so a listener sees isBusy() as false and may start the next
    // transfer.
    setBusy(false);
    Q_EMIT transferFinished();
}

QCoro::Task<void> BackupTransferSection::importAll()
{
    if (busy_)
        co_return;
    QPointer<BackupTransferSection> self(this);
    std::optional<FullDataFileDialogs::PickedFile> picked;
    try {
        // A dialog that throws ends the import just as a cancelled one does, with no toast and no
        // signal.
        picked = dialogs_.open(this);
    } catch (...) {
        co_return;
    }
    if (!picked || !self)
        co_return;

    ui::ConfirmOptions options;
    options.title = QStringLiteral("导入全部数据？");
    options.message = QStringLiteral("即将从「") + picked->name
        + QStringLiteral("」恢复全部对话、记忆点与设置。\n\n导入前会强制为当前数据创建安全备份，以便随时回溯。确认继续吗？");
    options.confirmText = QStringLiteral("确认导入");
    options.destructive = true;
    auto asking = ui::ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;

    // Busy begins only after the confirmation, so the earlier exits have no state to undo and send
    // no transferFinished.
    setBusy(true);
    QString message;
    bool failed = false;
    try {
        // Content delivered by the dialog wins; the path is read only when there is none, which is
        // the case with the native dialog.
        QByteArray bytes = picked->content;
        if (bytes.isEmpty() && !picked->path.isEmpty()) {
            QFile file(picked->path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
        // A file that cannot be opened and a file of zero length both arrive here as empty bytes
        // and get the same message.
        if (bytes.isEmpty())
            throw std::runtime_error("无法读取所选文件内容");
        // Drops the second reference to the shared data; otherwise the coroutine frame would keep
        // the archive in memory until the import ended, even after bytes is cleared.
        picked->content = QByteArray();
        auto readingService = container_->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(readingService);
        auto readingRepo = container_->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(readingRepo);
        auto importing = FullDataTransferService::importAll(service, bytes, repo->prefs(), repo->secretStore());
        bytes = QByteArray();
        const FullDataImportResult result = co_await std::move(importing);
        // Reached only when the import succeeded; an exception skips it and goes to the handler.
        refreshAfterFullDataImport(*container_);
        // With dbBytes of 2048 the text says 2.0 KB; the part about settings is added only if the
        // archive had any.
        message = QStringLiteral("全量数据导入完成（数据库 ") + kilobytes(result.dbBytes) + QStringLiteral(" KB")
            + (result.hadPrefs ? QStringLiteral("，已恢复 ") + QString::number(result.prefsRestored)
                        + QStringLiteral(" 项设置")
                               : QString())
            + QStringLiteral("）");
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("导入失败：") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Unlike in the export, the message is set on both paths that lead here, so no test for an
    // empty text is needed.
    showAppToast(this, message, failed ? std::chrono::seconds(5) : std::chrono::seconds(6), failed);
    setBusy(false);
    Q_EMIT transferFinished();
}
