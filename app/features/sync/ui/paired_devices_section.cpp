/*
 * Lists the paired devices with their live sync state and runs the actions on them: sync now,
 * remove a device, clear the local deletion log. The list has two sources, the records fetched by
 * loadDevices and the states held in statuses_, and a change in either redraws it through
 * rebuildList. The actions are coroutines that hold a QPointer to the section, since it may be
 * closed while a dialog, a store or the engine is at work. Removing a device leaves devices_
 * alone; it invalidates the provider, and the reload brings the new list.
 */
#include "features/sync/ui/paired_devices_section.h"

#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "features/sync/application/killer_record_count_watch.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "features/sync/application/sync_run_watch.h"
#include "features/sync/ui/clear_deletion_log.h"
#include "features/sync/ui/device_status_row.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "sync/meeting_book.h"
#include "sync/paired_device_store.h"
#include "sync/sync_policy.h"
#include "sync/sync_providers.h"
#include "sync/sync_refusal.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

namespace {

QString clearText(int count)
{
    return QStringLiteral("清除本机杀手文件（") + QString::number(count) + QStringLiteral(" 条）");
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the list at once; deleted once the event that led here is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt gave up ownership of the item, and deleting a layout item leaves its widget
        // alone, so the two are freed separately.
        delete item;
    }
}

} // namespace

PairedDevicesSection::PairedDevicesSection(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("PairedDevicesSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ui::Label(QStringLiteral("已配对设备与同步"), ui::TextStyle::titleSmall), 1);
    syncNow_ = new ui::Button(QStringLiteral("立即同步"), ui::Button::Kind::text);
    syncNow_->setObjectName(QStringLiteral("SyncNowButton"));
    syncNow_->setIcon(ui::Icon::sync);
    // The small size leaves the heading its one line in the side pane.
    syncNow_->setSize(ui::Button::Size::small);
    header->addWidget(syncNow_);
    column->addLayout(header);

    // Stays while sync is paused: the device rows alone would only say "未连接".
    pausedNote_ = new ui::Label(SyncRefusal::paused(), ui::TextStyle::bodySmall, ui::ColorRole::danger);
    pausedNote_->setObjectName(QStringLiteral("SyncPausedNote"));
    pausedNote_->setWordWrap(true);
    pausedNote_->hide();
    column->addWidget(pausedNote_);

    clear_ = new ui::Button(clearText(0), ui::Button::Kind::text);
    clear_->setObjectName(QStringLiteral("ClearKillerButton"));
    clear_->setIcon(ui::Icon::deleteItem);
    clear_->setTintRole(ui::ColorRole::danger);
    column->addWidget(clear_, 0, Qt::AlignLeft);

    list_ = new QVBoxLayout;
    list_->setSpacing(4);
    column->addLayout(list_);

    actions_ = new ui::BusyGroup(this);
    actions_->bind(syncNow_, [this] { return syncNow(); });
    actions_->bind(clear_, [this] { return clearLocalKillerFiles(); });
    // While one action runs the other button is disabled, so a sync and a clearing are not started
    // on top of each other from here. The running button is left as the group has it.
    connect(actions_, &ui::BusyGroup::busyChanged, this, [this](bool busy) {
        for (ui::Button* button : { syncNow_, clear_ }) {
            if (button != actions_->runningButton())
                button->setEnabled(!busy);
        }
    });

    // Without a container nothing is watched: loaded_ stays false, so the list keeps its loading
    // text, and a press on the sync button only emits actionFinished.
    if (container_) {
        container_->onInvalidated(pairedDevicesProvider, this, [this](const QString&) { loadDevices(); });
        container_->onInvalidated(
            peerSyncEnginePortProvider, this, [this](const QString&) { watchStatuses(); });
        container_->onInvalidated(syncBehaviorProvider, this, [this](const QString&) { showPaused(); });
    }
    showPaused();
    watchStatuses();
    new KillerRecordCountWatch(container_, this, [this](int count) { clear_->setText(clearText(count)); });
    // Needed when there is no container, since watchStatuses and loadDevices then return before
    // they draw anything.
    rebuildList();
    loadDevices();
}

void PairedDevicesSection::showPaused()
{
    pausedNote_->setVisible(container_ && container_->read(syncBehaviorProvider) == SyncPolicy::none);
}

// The order of the tests matters: loadDevices clears loaded_ but leaves the old loadError_ in
// place, so a reload after a failure reads as loading, not as the error. An empty result tells
// rebuildList to draw rows.
QString PairedDevicesSection::listNote() const
{
    if (!loaded_)
        return QStringLiteral("加载中…");
    if (loadError_)
        return QStringLiteral("读取失败: ") + *loadError_;
    if (devices_.isEmpty())
        return QStringLiteral("尚未配对任何设备。生成配对码给对方，或在下方输入对方的配对码。");
    return {};
}

// Fetches the device list and replaces what is shown. If call 1 is still waiting when an
// invalidation starts call 2, loadGeneration_ is 2, and call 1 resumes with generation 1 and drops
// its result, whichever answer comes first. The result stays in locals until that test has passed.
QCoro::Task<void> PairedDevicesSection::loadDevices()
{
    if (!container_)
        co_return;
    QPointer<PairedDevicesSection> self(this);
    const int generation = ++loadGeneration_;
    loaded_ = false;
    rebuildList();
    std::optional<QString> error;
    QList<PairedDevice> devices;
    try {
        auto reading = container_->readAsync(pairedDevicesProvider);
        devices = co_await std::move(reading);
    } catch (const std::exception& e) {
        // devices stays empty here, so a failed load also drops the list shown before; listNote
        // tests the error ahead of the empty list and so does not claim that nothing is paired.
        error = QString::fromUtf8(e.what());
    }
    // A newer load replaces this one.
    if (!self || generation != loadGeneration_)
        co_return;
    loaded_ = true;
    loadError_ = error;
    devices_ = devices;
    rebuildList();
}

// Follows the status list of the current engine. It runs again when the engine provider is
// invalidated or the present list closes, so it first cuts the old connection; otherwise a list
// still held elsewhere would go on redrawing this section.
void PairedDevicesSection::watchStatuses()
{
    if (!container_)
        return;
    if (statuses_)
        disconnect(statuses_.get(), nullptr, this, nullptr);
    statuses_ = container_->read(peerSyncEnginePortProvider)->statuses();
    // The new watch is queued because watchStatuses replaces statuses_, which may hold the last
    // reference to the object whose signal is running.
    connect(statuses_.get(), &LiveValueBase::changed, this, [this] {
        // A released engine ends its statuses; the next one starts from an empty list.
        if (statuses_->isClosed())
            QMetaObject::invokeMethod(
                this, [this] { watchStatuses(); }, Qt::QueuedConnection);
        rebuildList();
    });
    rebuildList();
}

std::optional<PeerSyncState> PairedDevicesSection::stateOf(const QString& deviceId) const
{
    if (!statuses_ || !statuses_->hasValue())
        return std::nullopt;
    for (const PeerSyncState& state : statuses_->value()) {
        if (state.deviceId == deviceId)
            return state;
    }
    return std::nullopt;
}

// Throws the list away and builds it again from listNote, devices_ and stateOf, so pointers taken
// from rows() hold only until the next rebuild. rows_ is cleared along with the layout because its
// widgets are already on their way to deletion.
void PairedDevicesSection::rebuildList()
{
    clearLayout(list_);
    rows_.clear();
    const QString note = listNote();
    if (!note.isEmpty()) {
        if (loaded_ && !loadError_) {
            auto* box = new ui::Card;
            box->setObjectName(QStringLiteral("NoDevicesNote"));
            box->setTone(ui::Card::Tone::soft);
            box->setPadding(12);
            box->column()->addWidget(
                new ui::Label(note, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
            list_->addWidget(box);
            box->show();
        } else {
            auto* label = new ui::Label(note, ui::TextStyle::bodySmall,
                loadError_ ? ui::ColorRole::danger : ui::ColorRole::textSecondary);
            label->setObjectName(QStringLiteral("DeviceListNote"));
            list_->addWidget(label);
            label->show();
        }
        return;
    }
    for (const PairedDevice& device : devices_) {
        auto* row = new DeviceStatusRow(device, stateOf(device.deviceId));
        // The device is captured by value: the loop variable refers into devices_, which a reload
        // replaces, and the removal goes on long after the click.
        connect(
            row, &DeviceStatusRow::removeRequested, this, [this, device] { confirmRemoveDevice(device); });
        list_->addWidget(row);
        row->show();
        rows_.append(row);
    }
}

// Runs one manual sync from the consent check to the end of the engine's run. The container is
// kept in a local QPointer because the member container_ cannot be read once the section is gone.
// A missing consent, a refusal by the engine and a failed start all end in actionFinished while
// the section lives.
QCoro::Task<void> PairedDevicesSection::syncNow()
{
    QPointer<PairedDevicesSection> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container) {
        Q_EMIT actionFinished();
        co_return;
    }
    try {
        const PlatformComplianceConfig config = container->read(platformComplianceProvider);
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
        if (!self || !container)
            co_return;
        if (!repo->isDataRecipientAllowed(DataRecipient::deviceSync, config)) {
            showAppToast(this,
                QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 配对设备和 WebRTC 服务。"),
                std::chrono::seconds(5), true);
            Q_EMIT actionFinished();
            co_return;
        }
        std::shared_ptr<PeerSyncEnginePort> engine = container->read(peerSyncEnginePortProvider);
        // Watching before the sync is asked for: a paused device answers within a moment.
        const auto run = std::make_unique<SyncRunWatch>(engine->statuses());
        auto syncing = engine->syncNow();
        const std::optional<QString> refused = co_await std::move(syncing);
        if (!self)
            co_return;
        // A sync that will not run says why, and nothing says it started.
        if (refused) {
            showAppToast(this, *refused, std::chrono::seconds(5), true);
        } else {
            // Said once a device really syncs: a paused or absent device only gets asked.
            const auto started = [self] {
                if (self)
                    showAppToast(self, QStringLiteral("已发起同步，稍候查看下方状态"));
            };
            // The run may have begun while syncNow was awaited, when nothing was connected yet. A
            // signal sent then reached no one here, so the flag is tested before the connection is
            // made.
            if (run->hasBegun())
                started();
            else
                connect(run.get(), &SyncRunWatch::begun, this, started);
            // A choice that waits on the other screen is said here too: the user pressing the
            // button here would otherwise only see "syncing" until the choice or its default.
            connect(run.get(), &SyncRunWatch::waitingOnPeer, this, [self](const QString& text) {
                if (self)
                    showAppToast(self, text, std::chrono::seconds(10));
            });
            // The rows tell each device's progress; the button stays busy until the run is over.
            auto settling = engine->untilSettled();
            co_await std::move(settling);
            if (!self)
                co_return;
            // Asked only after the run has settled; before that, a device may simply not have
            // answered yet.
            if (!run->hasBegun())
                showAppToast(this, run->notBegunText(), std::chrono::seconds(5), true);
        }
    } catch (const std::exception& e) {
        // The device rows show how the sync went; a start that failed has nothing to add.
        qDebug("Manual sync did not start: %s", e.what());
    }
    if (self)
        Q_EMIT actionFinished();
}

// Asks, removes the device and its secrets, then refreshes the engine and the list. device is
// taken by value because the coroutine goes on after the row that asked may have been deleted.
// Once confirmed, the steps on the two stores work with locals and go on even if the section is
// closed.
QCoro::Task<void> PairedDevicesSection::confirmRemoveDevice(PairedDevice device)
{
    QPointer<PairedDevicesSection> self(this);
    QPointer<di::ProviderContainer> container = container_;
    auto asking = ui::ConfirmDialog::ask(this,
        { .title = QStringLiteral("删除已配对设备"),
            .message = QStringLiteral("确定要删除设备「") + device.deviceName
                + QStringLiteral("」吗？\n删除后需要重新配对才能继续同步。"),
            .confirmText = QStringLiteral("删除"),
            .destructive = true });
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !container) {
        if (self)
            Q_EMIT actionFinished();
        co_return;
    }
    try {
        auto readingStore = container->readAsync(pairedDeviceStoreProvider);
        std::shared_ptr<PairedDeviceStore> store = co_await std::move(readingStore);
        auto removing = store->remove(device.deviceId);
        co_await std::move(removing);
        // The shared secret is what lets that device in; it goes with the device.
        auto readingSecrets = container->readAsync(secretStoreProvider);
        std::shared_ptr<SecretStore> secrets = co_await std::move(readingSecrets);
        auto forgetting = secrets->write(SecretStore::pairSecretKeyFor(device.deviceId), QString());
        co_await std::move(forgetting);
        auto unmeeting = SecretMeetingBook::forget(secrets, device.deviceId);
        co_await std::move(unmeeting);
        // That device knows where this one is met: this device moves, and the devices still
        // paired learn the new place at their next proven exchange.
        auto moving = SecretMeetingBook::moveAway(secrets);
        co_await std::move(moving);
    } catch (const std::exception& e) {
        if (self) {
            showAppToast(this, QStringLiteral("删除设备失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
            Q_EMIT actionFinished();
        }
        co_return;
    }
    if (!self || !container)
        co_return;
    // Releasing ends the status list, which the handler in watchStatuses answers by following the
    // engine's next one; invalidating pairedDevicesProvider starts loadDevices, which reads the
    // list again without this device.
    container->read(peerSyncEnginePortProvider)->release();
    container->invalidate(pairedDevicesProvider);
    showAppToast(this, QStringLiteral("已删除设备「") + device.deviceName + QStringLiteral("」"));
    Q_EMIT actionFinished();
}

// cleared turns true only when the helper returns true, so a false answer shows no toast and an
// exception shows only the failure toast; these cases all emit actionFinished while the section
// exists. The count on the button is not set here, it comes from KillerRecordCountWatch.
QCoro::Task<void> PairedDevicesSection::clearLocalKillerFiles()
{
    QPointer<PairedDevicesSection> self(this);
    bool cleared = false;
    try {
        auto clearing = confirmAndClearDeletionLog(this, container_,
            { .title = QStringLiteral("清除本机杀手文件"),
                .message = QStringLiteral(
                    "P2P 模式下没有云端，本操作只清除本机的杀手文件（删除操作记录），不会删除任何现有对话。\n"
                    "清除后，此前已删除的内容在与对端合并时可能被旧数据复活。仅在你确认不需要这些删除记录时执"
                    "行。"),
                .confirmText = QStringLiteral("确认清除") });
        cleared = co_await std::move(clearing);
    } catch (const std::exception& e) {
        if (self)
            showAppToast(this, QStringLiteral("清除本机杀手文件失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
    if (!self)
        co_return;
    if (cleared)
        showAppToast(this, QStringLiteral("本机杀手文件已清除"));
    Q_EMIT actionFinished();
}
