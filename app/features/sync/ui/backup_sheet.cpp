/*
 * Builds and runs a page for automatic snapshots, their size limit and the list of stored backups,
 * showing a spinner until the backup service is at hand. load() awaits the service,
 * buildSettings() creates the controls once, and refreshList() then starts the coroutine that
 * fills the list, in that order because the list's layout does not exist earlier. Setting changes
 * are written in the background, while backup, restore and deletion share one busy group and
 * refresh the list once they have acted. The page may be closed during a wait, so its coroutines
 * test a QPointer to it before they touch members again.
 */
#include "features/sync/ui/backup_sheet.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "features/settings/ui/settings_section.h"
#include "features/sync/application/backup_sheet_restore.h"
#include "features/sync/application/departure_notice.h"
#include "features/sync/ui/backup_tile.h"
#include "features/sync/ui/departure_warning.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "sync/backup_service.h"
#include "sync/sync_policy.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/centred_column.h"
#include "ui/color_role.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/modal_layer.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/slider.h"
#include "ui/spinner.h"
#include "ui/toggle_switch.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Bytes in one unit of the slider and its label: 500 on the slider is stored as 524288000 bytes,
// and buildSettings() divides by the same figure to get back to 500.
constexpr qint64 kMebibyte = 1048576;

// Reads what() as UTF-8, so that Chinese text carried by an exception reaches the screen intact.
QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

ui::ListRow* switchRow(const QString& title, const QString& subtitle, ui::ToggleSwitch* toggle)
{
    auto* row = new ui::ListRow(std::nullopt, title, subtitle);
    row->setTrailing(toggle);
    return row;
}

// The equal stretches left and right share the spare width, and the margin goes above and below
// only. The returned holder has no parent until the caller puts it into a layout or stack.
QWidget* centred(QWidget* widget, int margin)
{
    auto* holder = new QWidget();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, margin, 0, margin);
    layout->addStretch(1);
    layout->addWidget(widget);
    layout->addStretch(1);
    return holder;
}

// Settings are stored in the background; a failed write is not reported (the switch already
// shows the new value and the next start reads what was kept).
QCoro::Task<void> storeSetting(
    di::ProviderContainer* container, std::function<QCoro::Task<void>(BackupService&)> write)
{
    // Callers drop the returned task and the coroutine runs on by itself. It therefore keeps its
    // own copies of the container pointer and of the write function and knows nothing of the page:
    // closing the page right after flipping a switch does not stop the write.
    try {
        auto reading = container->readAsync(backupServiceProvider);
        // Held until the write has ended, because the write function gets no more than a plain
        // reference to the service.
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        auto writing = write(*service);
        co_await std::move(writing);
    } catch (...) {
        // Not reported, as the comment above says.
    }
}

} // namespace

// Puts the spinner up and then calls load(), whose task is dropped and runs on by itself. The
// stack has to exist before that call, since load() adds either the settings or an error text to
// it.
BackupSheet::BackupSheet(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , actions_(new ui::BusyGroup(this))
{
    setObjectName(QStringLiteral("BackupSheet"));
    connect(actions_, &ui::BusyGroup::busyChanged, this, &BackupSheet::applyBusy);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The back arrow closes the page; whoever shows it (a settings page sheet) listens to it.
    root->addWidget(new ui::SheetHeader(QStringLiteral("备份设置"), ui::SheetHeader::Leading::back, false));
    root->addWidget(new ui::Divider());

    stack_ = new QStackedWidget(this);
    root->addWidget(stack_, 1);
    stack_->addWidget(centred(new ui::Spinner(28), 24));
    load();
}

void BackupSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::background));
}

// Ends in one of two ways: an error text replaces the spinner, or the settings are built and the
// first listing starts. After an error list_ stays null, so later calls of refreshList() do
// nothing.
QCoro::Task<void> BackupSheet::load()
{
    QPointer<BackupSheet> self(this);
    std::shared_ptr<BackupService> service;
    QString failure;
    try {
        auto reading = container_->readAsync(backupServiceProvider);
        service = co_await std::move(reading);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // Nothing below may run once the page is destroyed: the QPointer turns null with it, while the
    // coroutine itself still resumes.
    if (!self)
        co_return;
    // A null service is the sign of failure here, as an exception leaves the pointer unset and its
    // text in failure.
    if (!service) {
        auto* text = new ui::Label(
            QStringLiteral("加载失败：") + failure, ui::TextStyle::body, ui::ColorRole::danger);
        text->setObjectName(QStringLiteral("BackupSheetLoadError"));
        text->setAlignment(Qt::AlignCenter);
        stack_->addWidget(text);
        // QStackedWidget shows the first widget it is given, here the spinner, and keeps showing
        // it when others are added, so the switch must be made explicitly.
        stack_->setCurrentWidget(text);
        co_return;
    }
    buildSettings(*service);
    refreshList();
}

void BackupSheet::buildSettings(const BackupService& service)
{
    // The switches and the limit are read this once; later list refreshes leave them alone.
    auto* scroll = new ui::ScrollArea();
    auto* page = new ui::CentredColumn(QMargins(24, 24, 24, 32));
    content_ = page->column();
    content_->setSpacing(32);
    scroll->setWidget(page);
    stack_->addWidget(scroll);
    stack_->setCurrentWidget(scroll);

    // Automatic backups.
    auto* automatic = new SettingsSection(ui::Icon::shield, QStringLiteral("自动备份"));
    enabled_ = new ui::ToggleSwitch();
    enabled_->setObjectName(QStringLiteral("BackupEnabledSwitch"));
    // The stored values are set before the toggled signals are connected further down. Connected
    // earlier, opening the page could write the settings it has just read back to the service.
    enabled_->setChecked(service.enabled());
    beforeSync_ = new ui::ToggleSwitch();
    beforeSync_->setObjectName(QStringLiteral("BackupBeforeSyncSwitch"));
    beforeSync_->setChecked(service.autoBackupBeforeSync());
    beforeImport_ = new ui::ToggleSwitch();
    beforeImport_->setObjectName(QStringLiteral("BackupBeforeImportSwitch"));
    beforeImport_->setChecked(service.autoBackupBeforeImport());
    auto* card = new ui::Card();
    card->column()->setContentsMargins(16, 8, 16, 8);
    card->column()->setSpacing(0);
    card->column()->addWidget(switchRow(QStringLiteral("启用备份"),
        QStringLiteral(
            "关闭后同步、导入前不再自动备份。强烈不建议关闭——一旦同步出错，没有备份就无法找回被覆盖的内容。"),
        enabled_));
    auto* syncRow = switchRow(QStringLiteral("同步前自动备份"),
        QStringLiteral("每次手动/自动同步、配对后首次同步前，自动留一份快照。"), beforeSync_);
    auto* importRow = switchRow(QStringLiteral("导入前自动备份"),
        QStringLiteral("导入对话前自动备份，防止导入操作影响已有数据。"), beforeImport_);
    card->column()->addWidget(new ui::Divider());
    card->column()->addWidget(syncRow);
    card->column()->addWidget(new ui::Divider());
    card->column()->addWidget(importRow);
    // Kept as members because the main switch has to reach both rows later, each time it is
    // toggled.
    dependentRows_ = { syncRow, importRow };
    automatic->addChild(card);
    content_->addWidget(automatic);
    // Greyed out, the two rows keep their values: they apply again once backups are back on.
    for (QWidget* row : std::as_const(dependentRows_))
        row->setEnabled(enabled_->isChecked());

    di::ProviderContainer* container = container_;
    // Greys or frees the dependent rows at once and stores the new value afterwards, without
    // waiting for the write. The other two switches do not touch any row and so need no more than
    // the container.
    connect(enabled_, &QAbstractButton::toggled, this, [this, container](bool on) {
        for (QWidget* row : std::as_const(dependentRows_))
            row->setEnabled(on);
        storeSetting(container, [on](BackupService& s) { return s.setEnabled(on); });
    });
    connect(beforeSync_, &QAbstractButton::toggled, this, [container](bool on) {
        storeSetting(container, [on](BackupService& s) { return s.setBackupBeforeSync(on); });
    });
    connect(beforeImport_, &QAbstractButton::toggled, this, [container](bool on) {
        storeSetting(container, [on](BackupService& s) { return s.setBackupBeforeImport(on); });
    });

    // Size limit.
    auto* capacity = new SettingsSection(ui::Icon::database, QStringLiteral("容量上限"));
    auto* limitCard = new ui::Card();
    auto* limitRow = new QHBoxLayout();
    limitRow->addWidget(new ui::Label(QStringLiteral("备份上限"), ui::TextStyle::body), 1);
    limitValue_ = new ui::Label(QString(), ui::TextStyle::titleSmall);
    limitValue_->setObjectName(QStringLiteral("BackupLimitValue"));
    limitRow->addWidget(limitValue_);
    limitCard->column()->addLayout(limitRow);
    limit_ = new ui::Slider();
    limit_->setObjectName(QStringLiteral("BackupLimitSlider"));
    limit_->setAccessibleName(QStringLiteral("备份上限"));
    // The range of 10 to 2000 MB spans 1990, which 199 divides into even steps of 10 MB.
    limit_->setSteps(10, 2000, 199);
    // Bytes become whole megabytes, rounded to the nearest: 524288000 gives 500, and 525000000,
    // about 500.7, gives 501.
    const int stored = int(std::lround(double(service.limitBytes()) / double(kMebibyte)));
    limit_->setRealValue(stored);
    // Set by hand because the slider's signal is not connected yet. Connecting it first would let
    // this initial value pass for a change by the user, with a toast and a write.
    setLimitLabel(stored);
    limitCard->column()->addWidget(limit_);
    limitCard->column()->addWidget(
        new ui::Label(QStringLiteral("超出上限时自动删除最旧的备份（至少保留最新一份）。"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
    capacity->addChild(limitCard);
    content_->addWidget(capacity);
    // During a drag only the label follows the value, and the release below stores it. Dragging
    // from 500 to 800 thus makes one write and one toast, not one for each step passed.
    connect(limit_, &ui::Slider::realValueChanged, this, [this](double value) {
        setLimitLabel(int(std::lround(value)));
        // Arrow keys move the value without a drag to end: each step is stored at once.
        if (!limit_->isSliderDown())
            commitLimit();
    });
    connect(limit_, &QAbstractSlider::sliderReleased, this, &BackupSheet::commitLimit);

    // The list, with the manual backup at the right of its title.
    backupNow_ = new ui::Button(QStringLiteral("立即备份"), ui::Button::Kind::tonal);
    backupNow_->setObjectName(QStringLiteral("BackupNowButton"));
    backupNow_->setSize(ui::Button::Size::small);
    backupNow_->setIcon(ui::Icon::add);
    // The group runs the coroutine the lambda returns. The delete and restore buttons of the tiles
    // are bound to the same group, which is how applyBusy() can hold back the others while one
    // action runs.
    actions_->bind(backupNow_, [this] { return manualBackup(); });
    auto* listSection = new SettingsSection(ui::Icon::history, QStringLiteral("备份列表"));
    listSection->addHeaderAction(backupNow_);
    auto* listHolder = new QWidget();
    // A layout of its own for the list, so that clearList() can empty it without touching the
    // section's header, where the manual backup button sits.
    list_ = new QVBoxLayout(listHolder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    listSection->addChild(listHolder);
    content_->addWidget(listSection);
    content_->addStretch(1);
}

void BackupSheet::setLimitLabel(int megabytes)
{
    if (limitValue_)
        limitValue_->setText(QString::number(megabytes) + QStringLiteral(" MB"));
}

// Reads the slider itself rather than taking a value, so that the release of a drag and a single
// key step can share it.
void BackupSheet::commitLimit()
{
    const int megabytes = int(std::lround(limit_->realValue()));
    showAppToast(
        this, QStringLiteral("备份上限已设为 ") + QString::number(megabytes) + QStringLiteral(" MB"));
    // Widened to 64 bits before the multiplication. The top of the range, 2000 MB, is 2097152000
    // bytes and still fits a 32-bit int, but 2048 MB would not.
    const qint64 bytes = qint64(megabytes) * kMebibyte;
    storeSetting(container_, [bytes](BackupService& s) { return s.setLimitBytes(bytes); });
}

// Can be called at any time: before buildSettings() has made the layout there is nothing to fill,
// and load() calls it again once there is.
void BackupSheet::refreshList()
{
    if (list_)
        loadList();
}

void BackupSheet::clearList()
{
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here, the widget first while the item can still name it.
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Replaces the list by a spinner, reads the backups and then builds either an error, a hint that
// there are none, or a summary with one tile for each entry.
QCoro::Task<void> BackupSheet::loadList()
{
    QPointer<BackupSheet> self(this);
    // Numbers this run so that overlapping refreshes cannot mix. If run 1 is still waiting when
    // run 2 starts, run 1 resumes, finds 2 in the member and leaves, and the list is filled once,
    // by run 2.
    const int generation = ++listGeneration_;
    clearList();
    list_->addWidget(centred(new ui::Spinner(20), 16));

    QList<BackupEntry> entries;
    qint64 limit = 0;
    QString failure;
    // Kept apart from the text, because an exception may carry an empty message and must still not
    // be shown as an empty list.
    bool failed = false;
    try {
        auto reading = container_->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        auto listing = service->list();
        entries = co_await std::move(listing);
        limit = service->limitBytes();
    } catch (const std::exception& error) {
        failed = true;
        failure = errorText(error);
    }
    // A newer refresh has taken over, or the page is gone.
    if (!self || generation != listGeneration_)
        co_return;
    // Removes the spinner put in above before the result takes its place.
    clearList();
    if (failed) {
        auto* text = new ui::Label(
            QStringLiteral("读取备份列表失败：") + failure, ui::TextStyle::bodySmall, ui::ColorRole::danger);
        text->setObjectName(QStringLiteral("BackupListError"));
        list_->addWidget(text);
    } else if (entries.isEmpty()) {
        auto* text = new ui::Label(QStringLiteral("还没有备份。第一次同步或导入前会自动生成。"),
            ui::TextStyle::body, ui::ColorRole::textSecondary);
        text->setObjectName(QStringLiteral("BackupListEmpty"));
        list_->addWidget(text);
    } else {
        // Added up in 64 bits, since several backups together can pass 2 GB. Three files of
        // 1048576 bytes give 3145728, shown beside the limit.
        qint64 total = 0;
        for (const BackupEntry& e : std::as_const(entries))
            total += e.size;
        auto* summary = new ui::Label(QStringLiteral("共 ") + QString::number(entries.size())
                + QStringLiteral(" 份 · 占用 ") + BackupEntry::sizeLabelOf(total) + QStringLiteral(" / ")
                + BackupEntry::sizeLabelOf(limit),
            ui::TextStyle::caption, ui::ColorRole::textSecondary);
        summary->setObjectName(QStringLiteral("BackupListSummary"));
        list_->addWidget(summary);
        for (const BackupEntry& e : std::as_const(entries)) {
            auto* tile = new BackupTile(e);
            // The entry is copied into each action, so the action does not depend on the tile,
            // which a later refresh deletes.
            actions_->bind(tile->restoreButton(), [this, e] { return confirmRestore(e); });
            actions_->bind(tile->deleteButton(), [this, e] { return confirmDelete(e); });
            list_->addWidget(tile);
        }
    }
    // These tiles are new and missed any busyChanged sent before they existed. Without this call
    // their buttons would be clickable while another action is still running.
    applyBusy();
    Q_EMIT listRefreshed();
}

bool BackupSheet::isBusy() const
{
    return actions_->isBusy();
}

// Collects the buttons afresh on each call, because tiles come and go with the list. It may run
// before the settings are built, hence the null tests.
void BackupSheet::applyBusy()
{
    const bool busy = actions_->isBusy();
    QList<QAbstractButton*> buttons;
    if (backupNow_)
        buttons << backupNow_;
    if (list_) {
        for (int i = 0; i < list_->count(); ++i) {
            // The layout also holds the spinner's holder, the summary and the message labels. The
            // cast gives null for those and they are passed over.
            if (auto* tile = qobject_cast<BackupTile*>(list_->itemAt(i)->widget()))
                buttons << tile->restoreButton() << tile->deleteButton();
        }
    }
    // The running action's own button shows the spinner; the others only wait.
    for (QAbstractButton* button : std::as_const(buttons)) {
        if (button != actions_->runningButton())
            button->setEnabled(!busy);
    }
}

// Success and failure take the same way out: one toast, then a new listing, so that the list shows
// what the folder holds in either case.
QCoro::Task<void> BackupSheet::manualBackup()
{
    QPointer<BackupSheet> self(this);
    di::ProviderContainer* container = container_;
    QString message;
    bool failed = false;
    try {
        auto reading = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        auto taking = service->backup(QStringLiteral("manual"), true);
        const std::optional<BackupEntry> entry = co_await std::move(taking);
        message = QStringLiteral("已备份：") + (entry ? entry->fileName : QString());
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("备份失败：") + errorText(error);
    }
    if (!self)
        co_return;
    showAppToast(this, message, std::chrono::seconds(5), failed);
    refreshList();
}

// Takes the entry by value, as the coroutine outlives the click and the tile it came from. Asks
// first, and touches the file only after a yes with the page still open.
QCoro::Task<void> BackupSheet::confirmDelete(BackupEntry entry)
{
    QPointer<BackupSheet> self(this);
    di::ProviderContainer* container = container_;
    ui::ConfirmOptions options;
    options.title = QStringLiteral("删除这份备份？");
    options.message = entry.timeLabel() + QLatin1Char('\n') + BackupTile::reasonLabel(entry.reason)
        + QStringLiteral(" · ") + entry.sizeLabel() + QStringLiteral("\n\n删除后不可恢复。");
    options.confirmText = QStringLiteral("删除");
    options.destructive = true;
    auto asking = ui::ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    QString failure;
    try {
        auto reading = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        auto removing = service->remove(entry.path);
        co_await std::move(removing);
        // A removal can end without an exception and still leave the file in place, so the disk is
        // asked, and a file still there is reported as a failure.
        if (QFileInfo::exists(entry.path))
            failure = QStringLiteral("无法删除文件 ") + entry.fileName;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // Comes before the outcome is looked at: after a failed deletion too, the list should show
    // what is really there.
    refreshList();
    if (!failure.isEmpty()) {
        showAppToast(this, QStringLiteral("删除失败：") + failure, std::chrono::seconds(5), true);
        co_return;
    }
    showAppToast(this, QStringLiteral("已删除 ") + entry.fileName);
}

// Quotes a settings section and one of its choices by their labels, so it has to be changed
// together with them.
QString BackupSheet::restoreDoneText()
{
    return QStringLiteral(
        "为保护您的数据安全，同步已暂停。请前往「全局设置 → 默认同步行为」选择「智能合并」以恢复同步。");
}

// Goes through three stages: count what would be lost, ask, then restore. An exception in the
// first stage ends it with a toast, before any question and without restoreFinished.
QCoro::Task<void> BackupSheet::confirmRestore(BackupEntry entry)
{
    QPointer<BackupSheet> self(this);
    di::ProviderContainer* container = container_;
    // The question says what the restore takes away: the conversations held here that the backup
    // lacks go here and, once sync is on again, everywhere. Counting checks the file as the
    // restore would, so a file that cannot be restored is reported without asking.
    int departing = 0;
    DepartureNotice::Reach reach = DepartureNotice::Reach::none;
    try {
        auto reading = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        auto counting = service->departingCount(entry.path);
        departing = co_await std::move(counting);
        // The page may be gone by now, since nothing has tested it after the waits above. The
        // local container pointer is used here for that reason.
        auto reaching = DepartureNotice::reachOf(container);
        reach = co_await std::move(reaching);
    } catch (const std::exception& error) {
        if (self)
            showAppToast(
                this, QStringLiteral("回溯失败：") + errorText(error), std::chrono::seconds(5), true);
        co_return;
    }
    if (!self)
        co_return;
    ui::ConfirmOptions options;
    options.title = QStringLiteral("回溯到这份备份？");
    options.message = QStringLiteral("将把当前全部对话、记忆点、设置替换为\n") + entry.timeLabel()
        + QStringLiteral("\n（") + BackupTile::reasonLabel(entry.reason)
        + QStringLiteral("）时的状态。\n\n回溯前会自动为当前状态再留一份备份，可随时回退。");
    options.confirmText = QStringLiteral("确认回溯");
    // With nothing to lose the question stays plain text. With 3 conversations departing, for
    // example, the warning for 3 is added as an extra widget.
    if (departing > 0)
        options.extra = new DepartureWarning(
            DepartureNotice::warning(departing, reach, DepartureNotice::Cause::restore));
    auto asking = ui::ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;

    QString failure;
    bool failed = false;
    try {
        // Given the container and not the page, so a restore that has begun goes on to its end
        // when the page is closed meanwhile.
        auto restoring = restoreFromBackupSheet(container, entry);
        co_await std::move(restoring);
    } catch (const std::exception& error) {
        failed = true;
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // Done on failure as well, because the current state may already have been backed up before
    // the restore failed. The listing is only started here: listRefreshed tells when it is on
    // screen, not restoreFinished.
    refreshList();
    Q_EMIT restoreFinished();
    if (failed) {
        showAppToast(this, QStringLiteral("回溯失败：") + failure, std::chrono::seconds(5), true);
        co_return;
    }
    auto* done = new ui::Dialog(this, QStringLiteral("回溯完成，同步已暂停"));
    done->setObjectName(QStringLiteral("RestoreDoneDialog"));
    // Names the behaviour to choose by its label and the settings section where it is.
    done->addText(restoreDoneText());
    done->addAction(QStringLiteral("我知道了"), ui::Button::Kind::filled, ui::ModalLayer::Accepted, true);
    done->open();
}
