#include "features/sync/ui/sync_mode_section.h"

#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "core/platform_compliance_config.h"
#include "features/sync/application/killer_record_count_watch.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "features/sync/ui/clear_deletion_log.h"
#include "features/sync/ui/pairing_panel.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/sync_providers.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/centred_column.h"
#include "ui/chip.h"
#include "ui/confirm_dialog.h"
#include "ui/flow_layout.h"
#include "ui/label.h"
#include "ui/page_layer.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// One maker for the whole process, empty until set. As a function-local static it is constructed
// on first use, so it can be registered at any point of start-up.
SyncModeSection::CloudPageMaker& cloudPageMaker()
{
    static SyncModeSection::CloudPageMaker maker;
    return maker;
}

QWidget* cloudPageStandIn()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("CloudPageStandIn"));
    auto* column = new QVBoxLayout(page);
    auto* note = new ui::Label(
        QStringLiteral("云同步面板暂未开放"), ui::TextStyle::body, ui::ColorRole::textSecondary);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note, 1);
    return page;
}

QString clearText(int count)
{
    return QStringLiteral("清空本地杀手文件（") + QString::number(count) + QStringLiteral(" 条）");
}

} // namespace

// The maker is looked up each time the page is opened, so sections that already exist use the new
// one as well.
void SyncModeSection::setCloudPageMaker(CloudPageMaker maker)
{
    cloudPageMaker() = std::move(maker);
}

SyncModeSection::SyncModeSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::sync, QStringLiteral("同步方案"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("SyncModeSection"));
    // Read once, so a later change of the configuration neither adds nor removes the chips. A
    // missing container counts as not allowed.
    cloudAllowed_ = container_ && container_->read(platformComplianceProvider).cloudSyncAllowed;
    if (cloudAllowed_) {
        auto* block = new QWidget;
        auto* flow = new ui::FlowLayout(8, 8, block);
        p2pChip_ = new ui::Chip(QStringLiteral("P2P 直连"));
        p2pChip_->setObjectName(QStringLiteral("ModeSegment_p2p"));
        cosChip_ = new ui::Chip(QStringLiteral("腾讯云 COS"));
        cosChip_->setObjectName(QStringLiteral("ModeSegment_cos"));
        for (ui::Chip* chip : { p2pChip_, cosChip_ }) {
            chip->setCheckable(true);
            flow->addWidget(chip);
        }
        // A tap on the chosen segment changes nothing; it never unchecks it.
        connect(p2pChip_, &QAbstractButton::clicked, this, [this] {
            if (shownMode_ != SyncMode::p2p)
                switchMode(SyncMode::p2p);
            // The click has already toggled the checkable chip, so both chips are set back to the
            // provider's mode; otherwise a tap on the chosen one would leave it unchecked.
            // switchMode may still be waiting for the store here, in which case the old mode stays
            // marked until the provider changes.
            refresh();
        });
        connect(cosChip_, &QAbstractButton::clicked, this, [this] {
            if (shownMode_ != SyncMode::cos)
                switchMode(SyncMode::cos);
            refresh();
        });
        addChild(block);
    }
    status_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    status_->setObjectName(QStringLiteral("SyncModeStatus"));
    addChild(status_);

    auto* buttons = new QWidget;
    auto* flow = new ui::FlowLayout(12, 8, buttons);
    open_ = new ui::Button(QString(), ui::Button::Kind::outlined);
    open_->setObjectName(QStringLiteral("OpenModePageButton"));
    // Zero stands until the count watch below calls back with a number.
    clear_ = new ui::Button(clearText(0), ui::Button::Kind::text);
    clear_->setObjectName(QStringLiteral("ClearKillerButton"));
    clear_->setIcon(ui::Icon::deleteItem);
    clear_->setTintRole(ui::ColorRole::danger);
    flow->addWidget(open_);
    flow->addWidget(clear_);
    addChild(buttons);
    connect(open_, &QAbstractButton::clicked, this, &SyncModeSection::openModePage);
    actions_ = new ui::BusyGroup(this);
    actions_->bind(clear_, [this] { return clearLocalKiller(); });

    if (container_) {
        container_->onInvalidated(syncModeProvider, this, [this](const QString&) { refresh(); });
    }
    new KillerRecordCountWatch(container_, this, [this](int count) { clear_->setText(clearText(count)); });
    // Gives the status line and the open button their first text; both were created blank.
    refresh();
}

void SyncModeSection::refresh()
{
    const SyncMode stored = container_ ? container_->read(syncModeProvider) : SyncMode::p2p;
    // Overrides the mode for display without rewriting the setting: a stored cos with
    // cloudAllowed_ false is shown as p2p, and openModePage then opens the pairing panel.
    shownMode_ = cloudAllowed_ ? stored : SyncMode::p2p;
    const bool cloud = shownMode_ == SyncMode::cos;
    // The chips are created together or not at all, so one test covers both.
    if (p2pChip_) {
        p2pChip_->setChecked(!cloud);
        cosChip_->setChecked(cloud);
    }
    status_->setText(cloud ? QStringLiteral("当前：COS 云同步。对话每 5 轮自动备份到云端，也可手动上传。")
                           : QStringLiteral("当前：P2P 设备直连，需配对后同步。"));
    open_->setText(cloud ? QStringLiteral("打开云同步设置") : QStringLiteral("打开配对/同步设置"));
    open_->setIcon(cloud ? ui::Icon::cloud : ui::Icon::link);
}

void SyncModeSection::openModePage()
{
    if (!container_)
        return;
    if (shownMode_ == SyncMode::cos) {
        const CloudPageMaker& maker = cloudPageMaker();
        QWidget* page = maker ? maker(container_) : nullptr;
        ui::PageLayer::push(this, QStringLiteral("云同步"), page ? page : cloudPageStandIn());
        return;
    }
    // On a page as wide as the window the panel keeps the width of a readable column.
    auto* holder = new ui::CentredColumn(QMargins());
    holder->column()->addWidget(new PairingPanel(container_));
    ui::PageLayer::push(this, QStringLiteral("设备配对与同步"), holder);
}

// The order is the rule here: store, publish, then move the sync paths. If storing fails, neither
// the provider nor the running path has been touched.
QCoro::Task<void> SyncModeSection::switchMode(SyncMode mode)
{
    QPointer<SyncModeSection> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container) {
        Q_EMIT actionFinished();
        co_return;
    }
    // Asks the configuration again instead of relying on cloudAllowed_, so a request for cos
    // becomes p2p if cloud sync is not allowed at this moment.
    const PlatformComplianceConfig config = container->read(platformComplianceProvider);
    const SyncMode next = config.cloudSyncAllowed ? mode : SyncMode::p2p;
    bool stored = false;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
        auto saving = repo->setSyncMode(next, config);
        stored = co_await std::move(saving);
    } catch (const std::exception& e) {
        qWarning("Storing the sync mode failed: %s", e.what());
    }
    // Only the container is required from here on: once the mode is stored, the switch is carried
    // through even if the section was closed during the wait.
    if (!container) {
        co_return;
    }
    if (!stored) {
        // The mode in use stays the stored one; the section says nothing of it.
        if (self) {
            // The provider still holds the old mode, so this brings the chips back in line with
            // it.
            refresh();
            Q_EMIT actionFinished();
        }
        co_return;
    }
    // No refresh() is called on the success path; the redraw rests on the constructor's
    // subscription to this provider.
    container->setState(syncModeProvider, next);
    std::shared_ptr<CosAutoSyncScheduler> scheduler = container->read(cosAutoSyncSchedulerProvider);
    // The shared pointer in the coroutine's frame keeps the engine alive while start() is awaited,
    // even if the container goes away meanwhile.
    std::shared_ptr<PeerSyncEnginePort> engine = container->read(peerSyncEnginePortProvider);
    if (next == SyncMode::cos) {
        scheduler->restart();
        // The cloud path takes over: the engine leaves the signalling server and takes no sync.
        engine->release();
    } else {
        scheduler->stop();
        // A failed start does not undo the switch: the mode is already stored and published, and
        // the toast below still reports it.
        try {
            auto starting = engine->start();
            co_await std::move(starting);
        } catch (const std::exception& e) {
            // The engine reports its own trouble in the device rows of the pairing panel.
            qDebug("Peer sync engine did not start: %s", e.what());
        }
    }
    // The section may have been closed while the engine started. The switch stands; only the toast
    // and the signal are dropped.
    if (!self)
        co_return;
    showAppToast(this,
        next == SyncMode::cos ? QStringLiteral("已切换到 COS，P2P 直连已关闭")
                              : QStringLiteral("已切换到 P2P 直连"));
    Q_EMIT actionFinished();
}

// Tells three endings apart: true brings the success toast, false ends without a message, and an
// exception brings an error toast for five seconds. An exception leaves cleared false, so the
// success toast cannot follow the error one. actionFinished is emitted after each of them while
// the section exists.
QCoro::Task<void> SyncModeSection::clearLocalKiller()
{
    QPointer<SyncModeSection> self(this);
    bool cleared = false;
    try {
        auto clearing = confirmAndClearDeletionLog(this, container_,
            { .title = QStringLiteral("清空本地杀手文件"),
                .message
                = QStringLiteral("将清空本机记录的删除操作清单（不会删除任何现有对话）。\n"
                                 "清空后，此前已删除的会话或消息在下次同步时可能会被对端旧数据恢复。"),
                .confirmText = QStringLiteral("确认清空") });
        cleared = co_await std::move(clearing);
    } catch (const std::exception& e) {
        // The log stays as it was; the count shows what is left.
        if (self)
            showAppToast(self, QStringLiteral("清空本地杀手文件失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
    // The section can be destroyed during the wait, so this test comes before any use of this.
    if (!self)
        co_return;
    if (cleared)
        showAppToast(this, QStringLiteral("本地杀手文件已清空"));
    Q_EMIT actionFinished();
}
