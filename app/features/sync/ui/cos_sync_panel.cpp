/*
 * Builds the cloud-sync page and runs its actions: credentials, history quota, automatic sync,
 * manual transfers and the remote file list. The constructor makes all widgets, then _update()
 * sets their state and _load() fills the fields from the stores. Button actions are coroutines
 * started through the BusyGroup actions_; its busy changes lead back to _update(), which derives
 * visibility and enabled state from mode, busy flag, status and listing. Uploads, downloads and
 * the clearing of killer files share runBusy(). The panel can be destroyed while an action waits,
 * so coroutines hold a QPointer to it and test that before touching members again.
 */
#include "features/sync/ui/cos_sync_panel.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "features/settings/ui/settings_section.h"
#include "features/sync/ui/cos_delete_confirmation.h"
#include "features/sync/ui/cos_remote_files_view.h"
#include "features/sync/ui/cos_setup_tutorial.h"
#include "platform/shared_preferences.h"
#include "settings/sync_mode.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_config.h"
#include "sync/cos_quota_config.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"
#include "sync/merge_report.h"
#include "sync/one_shot_wait.h"
#include "text/import_text.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/centred_column.h"
#include "ui/color_role.h"
#include "ui/dialog.h"
#include "ui/divider.h"
#include "ui/flow_layout.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/modal_layer.h"
#include "ui/scroll_bars.h"
#include "ui/select_field.h"
#include "ui/sheet_header.h"
#include "ui/status_box.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// In the same order as the items of quotaUnit_. _load() turns a stored unit into an index with
// this list and _saveQuota() turns the index back, so both lists have to change together.
const QStringList kUnitValues { QStringLiteral("kb"), QStringLiteral("mb"), QStringLiteral("tb") };

ui::Label* note(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
}

// A decimal number with at least one decimal place, as the quota field shows it ("500.0").
QString decimalText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 500 prints as "500" and gains ".0"; 1.5 has its point already. A text in exponent form is
    // left alone, because a suffix after the exponent would no longer read as a number, and so are
    // infinities and NaN.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && std::isfinite(value))
        text += QStringLiteral(".0");
    return text;
}

// A whole number typed by the user: an optional sign and decimal digits, nothing else.
std::optional<qint64> wholeNumber(const QString& typed)
{
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = trimText(typed);
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern admits any number of digits, so the conversion can still overflow qint64; ok is
    // then false and the result is none. The range is not checked otherwise: "-5" comes out as -5.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A decimal number typed by the user; none for anything that is not a finite number.
std::optional<double> decimalNumber(const QString& typed)
{
    const QString text = trimText(typed);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The result of a listing, or why there is none.
struct ListingOutcome {
    // When true, objects holds the listing and failure is empty; when false, failure holds the
    // reason and objects is empty. The outcomes are written as brace lists in member order, so the
    // order of these three fields matters.
    bool ok = false;
    QList<CosObject> objects;
    QString failure;
};

// Started by _refreshRemote() without being awaited, so that a timeout can end the waiting while
// the listing itself is still running. Both pointers come by value: the coroutine's frame then
// keeps the coordinator and the wait alive until the listing returns.
QCoro::Task<void> runListing(
    std::shared_ptr<CosSyncCoordinator> coordinator, std::shared_ptr<OneShotWait<ListingOutcome>> wait)
{
    try {
        auto listing = coordinator->listRemote();
        QList<CosObject> objects = co_await std::move(listing);
        wait->finish({ true, std::move(objects), {} });
    } catch (...) {
        // Nobody awaits this task, so an exception leaving it would reach no one. Each failure
        // becomes an outcome and travels through the wait instead.
        wait->finish({ false, {}, errorText(std::current_exception()) });
    }
}

// A row of the automatic-sync card: the title with the switch at its right, and under both
// the line, across the whole card (in the side pane the sentence with its number field needs
// the width the switch would take).
QWidget* switchRow(const QString& title, QWidget* line, ui::ToggleSwitch* toggle)
{
    auto* row = new QWidget();
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    layout->addWidget(new ui::Label(title, ui::TextStyle::body), 0, 0);
    layout->addWidget(toggle, 0, 1, Qt::AlignVCenter);
    layout->addWidget(line, 1, 0, 1, 2);
    // The title's column takes all spare width, which keeps the switch at the right edge.
    layout->setColumnStretch(0, 1);
    return row;
}

// "每 " [field] " 分钟一次": the number field inside the sentence.
QWidget* numberLine(const QString& before, ui::TextField* field, const QString& after)
{
    auto* line = new QWidget();
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new ui::Label(before, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    // Four digits fit (1440 minutes at most), and the sentence keeps to the side pane's width.
    field->setFixedWidth(56);
    field->lineEdit()->setAlignment(Qt::AlignCenter);
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(field);
    layout->addWidget(new ui::Label(after, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    // Takes up the leftover width, so the parts of the sentence stay together at the left.
    layout->addStretch(1);
    return line;
}

ui::Button* actionButton(const QString& text, ui::Button::Kind kind, ui::Icon icon, const QString& name)
{
    auto* button = new ui::Button(text, kind);
    button->setIcon(icon);
    button->setObjectName(name);
    return button;
}

// Stores one group of the panel's settings (the quota, the automatic sync) in the preferences
// file. False when the file cannot be read or written, or the container has gone (the app is
// ending); the reason is logged under `what`.
template <class Settings>
QCoro::Task<bool> saveToPrefs(QPointer<di::ProviderContainer> container, Settings settings, const char* what)
{
    try {
        // The QPointer turns null when the container is destroyed. The settings came by value and
        // live in this frame, so the caller's copy may go while the write is pending.
        if (!container)
            co_return false;
        auto readingPrefs = container->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(readingPrefs);
        auto saving = settings.save(prefs);
        const bool saved = co_await std::move(saving);
        // True promises two things: the settings are stored and the container still exists.
        // _saveQuota() and _saveAutoSync() read providers from it right afterwards without testing
        // it again.
        co_return saved&& container;
    } catch (const std::exception& error) {
        qWarning("%s failed: %s", what, error.what());
        co_return false;
    }
}

} // namespace

CosSyncPanel::CosSyncPanel(di::ProviderContainer* container, bool showAppBar, QWidget* parent)
    : CosSyncPanel(container, showAppBar, showAppBar, parent)
{
}

CosSyncPanel* CosSyncPanel::hostedPage(di::ProviderContainer* container)
{
    // Takes the page look (wide margins, background colour) without a header bar of its own. As
    // showAppBar_ is true, the title inside the body is left out as well. The panel has no parent
    // yet, so the caller has to give it one or delete it.
    return new CosSyncPanel(container, true, false, nullptr);
}

CosSyncPanel::CosSyncPanel(di::ProviderContainer* container, bool showAppBar, bool ownBar, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , showAppBar_(showAppBar)
    , actions_(new ui::BusyGroup(this))
{
    setObjectName(QStringLiteral("CosSyncPanel"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    if (ownBar) {
        auto* bar = new ui::SheetHeader(QStringLiteral("云同步"), ui::SheetHeader::Leading::back, true);
        bar->setObjectName(QStringLiteral("CosSyncAppBar"));
        connect(bar, &ui::SheetHeader::closeRequested, this, &CosSyncPanel::closeRequested);
        root->addWidget(bar);
        root->addWidget(new ui::Divider());
    }

    auto* scroll = new ui::ScrollArea();
    // showAppBar_ stands for the page look, not for the bar itself, which is ownBar. It also
    // decides the fill colour in paintEvent() and whether buildBody() adds a title.
    const int side = showAppBar_ ? 24 : 16;
    auto* page = new ui::CentredColumn(QMargins(side, 16, side, 32));
    QVBoxLayout* column = page->column();
    column->setSpacing(16);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    disallowed_ = new ui::Label(QStringLiteral("当前平台未启用云同步，请使用 P2P 设备同步。"),
        ui::TextStyle::body, ui::ColorRole::textSecondary);
    disallowed_->setObjectName(QStringLiteral("CosSyncDisallowed"));
    // The cast holds because the object was created as a ui::Label just above.
    static_cast<ui::Label*>(disallowed_)->setAlignment(Qt::AlignCenter);
    column->addWidget(disallowed_);
    // The counterpart of the notice above: _update() shows exactly one of the two, depending on
    // whether the platform allows cloud sync.
    allowedBody_ = new QWidget();
    auto* body = new QVBoxLayout(allowedBody_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    buildBody(body);
    column->addWidget(allowedBody_);
    column->addStretch(1);

    // Both values are read afresh in _update(), so the handlers need not look at what changed.
    // They are registered with the panel as their context object.
    container_->onInvalidated(platformComplianceProvider, this, [this](const QString&) { _update(); });
    container_->onInvalidated(syncModeProvider, this, [this](const QString&) { _update(); });
    // Has to come after all widgets exist, since it touches every section. _load() does too: a
    // QCoro task starts running at once and goes on until its first real suspension, still inside
    // this constructor.
    _update();
    _load();
}

void CosSyncPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(showAppBar_ ? ui::ColorRole::background : ui::ColorRole::surface));
}

void CosSyncPanel::buildBody(QVBoxLayout* column)
{
    if (!showAppBar_) {
        auto* title = new ui::Label(QStringLiteral("云同步"), ui::TextStyle::titleLarge);
        title->setObjectName(QStringLiteral("CosSyncTitle"));
        column->addWidget(title);
    }
    modeLine_ = new ui::Label(QString(), ui::TextStyle::body);
    modeLine_->setObjectName(QStringLiteral("CosSyncModeLine"));
    column->addWidget(modeLine_);
    auto* highlighted = new ui::Card();
    highlighted->setTone(ui::Card::Tone::soft);
    highlighted->setPadding(12);
    auto* noteText = new ui::Label(
        QStringLiteral("启用 COS 时 P2P 配对与直连已彻底关闭，本页即替代配对界面；反之亦然。"),
        ui::TextStyle::bodySmall);
    noteText->setObjectName(QStringLiteral("CosSyncModeNote"));
    highlighted->column()->addWidget(noteText);
    column->addWidget(highlighted);
    column->addWidget(new ui::Divider());

    auto* notice = new ui::Label(
        QStringLiteral("P2P 模式下请使用\"配对\"页面连接另一台设备。切换为 COS 后可使用云同步。"),
        ui::TextStyle::body, ui::ColorRole::textSecondary);
    notice->setObjectName(QStringLiteral("CosSyncP2pNotice"));
    p2pNotice_ = notice;
    column->addWidget(p2pNotice_);

    // Shown only in COS mode, while the notice above is shown otherwise. It is built in either
    // mode, so _load() and _update() can use its fields without null tests.
    cosContent_ = new QWidget();
    cosContent_->setObjectName(QStringLiteral("CosSyncContent"));
    auto* cos = new QVBoxLayout(cosContent_);
    cos->setContentsMargins(0, 0, 0, 0);
    cos->setSpacing(24);
    tutorial_ = new CosSetupTutorial(container_);
    cos->addWidget(tutorial_);
    cos->addWidget(buildConfigSection());
    cos->addWidget(buildQuotaSection());
    cos->addWidget(new ui::Divider());
    cos->addWidget(buildAutoSyncSection());
    cos->addWidget(new ui::Divider());
    cos->addWidget(buildManualSection());
    cos->addWidget(new ui::Divider());
    // The view works on the panel's own remote_ state. _refreshRemote() replaces the listing
    // there, and the view learns of it through files_->refresh() in _update().
    files_ = new CosRemoteFilesView(&remote_);
    connect(files_, &CosRemoteFilesView::stateChanged, this, [this] { _update(); });
    connect(files_, &CosRemoteFilesView::mergeRequested, this, [this](int p, QAbstractButton* pressed) {
        // The row number is turned into a copy of the object at the moment of the press. A later
        // refresh may replace the listing, and the same number could then mean another file. A row
        // outside the list gives a default-constructed object.
        const CosObject object = remote_.listing.value(p);
        actions_->run(pressed, [this, object] { return _merge(object); });
    });
    connect(files_, &CosRemoteFilesView::downloadRequested, this, [this](int p, QAbstractButton* pressed) {
        const CosObject object = remote_.listing.value(p);
        actions_->run(pressed, [this, object] { return _downloadAsBackup(object); });
    });
    connect(files_, &CosRemoteFilesView::deleteRequested, this, [this](int p, QAbstractButton* pressed) {
        const CosObject object = remote_.listing.value(p);
        actions_->run(pressed, [this, object] { return _deleteSingle(object); });
    });
    connect(files_, &CosRemoteFilesView::deleteSelectedRequested, this,
        [this](QAbstractButton* pressed) { actions_->run(pressed, [this] { return _deleteSelected(); }); });
    // Fires when an action starts and when it ends, which is how the progress bar and the waiting
    // buttons follow actions_.
    connect(actions_, &ui::BusyGroup::busyChanged, this, [this] { _update(); });
    cos->addWidget(files_);
    column->addWidget(cosContent_);
}

QWidget* CosSyncPanel::buildConfigSection()
{
    auto* section = new SettingsSection(ui::Icon::key, QStringLiteral("COS 配置"));
    section->setObjectName(QStringLiteral("CosConfigSection"));
    section->addChild(
        note(QStringLiteral("密钥只保存在本机，不会写入安装包或上传到任何第三方。请用你自己的腾讯云密钥。")));
    secretId_ = new ui::TextField(QStringLiteral("SecretId"));
    secretId_->setObjectName(QStringLiteral("CosSecretIdField"));
    secretKey_ = new ui::TextField(QStringLiteral("SecretKey"));
    secretKey_->setObjectName(QStringLiteral("CosSecretKeyField"));
    secretKey_->setPassword(true);
    bucket_ = new ui::TextField(QStringLiteral("Bucket 名称（如 xxx-1234567890）"));
    bucket_->setObjectName(QStringLiteral("CosBucketField"));
    region_ = new ui::TextField(QStringLiteral("Region（如 ap-guangzhou）"));
    region_->setObjectName(QStringLiteral("CosRegionField"));
    // Stays in the field until _load() puts the stored region there, and remains if loading fails.
    // _saveConfig() falls back to the same default when the field is blank.
    region_->setText(CosConfig::defaultRegion());
    deviceName_ = new ui::TextField(QStringLiteral("设备名称（上传文件用它标注来源，如\"我的手机\"）"));
    deviceName_->setObjectName(QStringLiteral("CosDeviceNameField"));
    deviceName_->setHelper(QStringLiteral("留空则用系统默认设备名"));
    for (ui::TextField* field : { secretId_, secretKey_, bucket_, region_, deviceName_ })
        section->addChild(field);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    testButton_ = actionButton(
        QStringLiteral("测试"), ui::Button::Kind::filled, ui::Icon::link, QStringLiteral("CosTestButton"));
    saveButton_ = actionButton(QStringLiteral("保存"), ui::Button::Kind::outlined, ui::Icon::save,
        QStringLiteral("CosSaveConfigButton"));
    for (ui::Button* button : { testButton_, saveButton_ }) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    // Testing begins with the same _saveConfig() as the save button, so pressing it also stores
    // what has been typed.
    actions_->bind(testButton_, [this] { return _test(); });
    actions_->bind(saveButton_, [this] { return _saveConfigPressed(); });
    section->addChildLayout(buttons);
    statusBox_ = new ui::StatusBox();
    statusBox_->setObjectName(QStringLiteral("CosStatusBox"));
    statusBox_->label()->setObjectName(QStringLiteral("CosStatusLine"));
    // Hidden until _test() produces a status; from then on _update() ties its visibility to
    // status_.
    statusBox_->hide();
    section->addChild(statusBox_);
    return section;
}

QWidget* CosSyncPanel::buildQuotaSection()
{
    auto* section = new SettingsSection(ui::Icon::database, QStringLiteral("历史版本容量上限"));
    section->setObjectName(QStringLiteral("CosQuotaSection"));
    section->addChild(
        note(QStringLiteral("默认 500MB，最大 1TB。超出后自动删除最老的快照版本。填 0 表示不限制。")));
    section->addChild(
        note(QStringLiteral("填写数值请勿大于您的腾讯云服务最大储存数值（超过 1TB 将按 1TB 处理）。")));
    auto* holder = new QWidget();
    auto* row = new ui::FlowLayout(12, 8, holder);
    row->setContentsMargins(0, 0, 0, 0);
    quotaValue_ = new ui::TextField();
    quotaValue_->setObjectName(QStringLiteral("CosQuotaValueField"));
    quotaValue_->setPlaceholder(QStringLiteral("数值"));
    quotaValue_->setAccessibleName(QStringLiteral("数值"));
    quotaValue_->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    quotaValue_->setFixedWidth(140);
    quotaUnit_ = new ui::SelectField();
    quotaUnit_->setObjectName(QStringLiteral("CosQuotaUnitField"));
    quotaUnit_->setItems({ QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("TB") });
    // MB, in this list as well as in kUnitValues. _load() chooses the same entry when the stored
    // unit is unknown.
    quotaUnit_->setCurrentIndex(1);
    quotaUnit_->setMinimumWidth(96);
    saveQuota_ = actionButton(QStringLiteral("保存上限"), ui::Button::Kind::outlined, ui::Icon::save,
        QStringLiteral("CosSaveQuotaButton"));
    actions_->bind(saveQuota_, [this] { return _saveQuota(); });
    row->addWidget(quotaValue_);
    row->addWidget(quotaUnit_);
    row->addWidget(saveQuota_);
    section->addChild(holder);
    return section;
}

QWidget* CosSyncPanel::buildAutoSyncSection()
{
    auto* section = new SettingsSection(ui::Icon::sync, QStringLiteral("自动同步"));
    section->setObjectName(QStringLiteral("CosAutoSyncSection"));
    section->addChild(note(
        QStringLiteral("三个开关互不冲突，可任意组合。全局同步行为在「全局设置 → 默认同步行为」中配置。")));
    intervalSwitch_ = new ui::ToggleSwitch();
    intervalSwitch_->setObjectName(QStringLiteral("CosIntervalSwitch"));
    // Interval and startup begin switched on and rounds switched off. These are placeholders until
    // _load() sets the stored values, but if loading fails they stay, and saving would store them.
    intervalSwitch_->setChecked(true);
    roundsSwitch_ = new ui::ToggleSwitch();
    roundsSwitch_->setObjectName(QStringLiteral("CosRoundsSwitch"));
    startupSwitch_ = new ui::ToggleSwitch();
    startupSwitch_->setObjectName(QStringLiteral("CosStartupSwitch"));
    startupSwitch_->setChecked(true);
    minutes_ = new ui::TextField();
    minutes_->setObjectName(QStringLiteral("CosMinutesField"));
    minutes_->setAccessibleName(QStringLiteral("分钟"));
    rounds_ = new ui::TextField();
    rounds_->setObjectName(QStringLiteral("CosRoundsField"));
    rounds_->setAccessibleName(QStringLiteral("条对话"));

    auto* card = new ui::Card();
    card->column()->setContentsMargins(16, 4, 16, 4);
    card->column()->setSpacing(0);
    card->column()->addWidget(switchRow(QStringLiteral("每隔一段时间自动同步"),
        numberLine(QStringLiteral("每 "), minutes_, QStringLiteral(" 分钟一次")), intervalSwitch_));
    card->column()->addWidget(new ui::Divider());
    card->column()->addWidget(switchRow(QStringLiteral("每发送若干条对话自动同步"),
        numberLine(QStringLiteral("每 "), rounds_, QStringLiteral(" 条对话一次")), roundsSwitch_));
    card->column()->addWidget(new ui::Divider());
    card->column()->addWidget(switchRow(QStringLiteral("每次开启软件时自动同步"),
        note(QStringLiteral("打开应用时拉取各设备最新快照")), startupSwitch_));
    section->addChild(card);

    saveAutoSync_ = actionButton(QStringLiteral("保存自动同步设置"), ui::Button::Kind::tonal, ui::Icon::save,
        QStringLiteral("CosSaveAutoSyncButton"));
    actions_->bind(saveAutoSync_, [this] { return _saveAutoSync(); });
    auto* left = new QHBoxLayout();
    left->addWidget(saveAutoSync_);
    left->addStretch(1);
    section->addChildLayout(left);
    return section;
}

QWidget* CosSyncPanel::buildManualSection()
{
    auto* section = new SettingsSection(ui::Icon::upload, QStringLiteral("手动同步"));
    section->setObjectName(QStringLiteral("CosManualSection"));
    section->addChild(note(QStringLiteral("也可随时手动上传快照、上传备份或刷新云端列表。")));
    auto* holder = new QWidget();
    auto* row = new ui::FlowLayout(8, 8, holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* snapshot = actionButton(QStringLiteral("上传对话快照"), ui::Button::Kind::filled, ui::Icon::upload,
        QStringLiteral("CosUploadSnapshotButton"));
    auto* backups = actionButton(QStringLiteral("上传备份"), ui::Button::Kind::outlined, ui::Icon::history,
        QStringLiteral("CosUploadBackupsButton"));
    auto* refresh = actionButton(QStringLiteral("刷新云端列表"), ui::Button::Kind::outlined,
        ui::Icon::refresh, QStringLiteral("CosRefreshButton"));
    auto* clear = actionButton(QStringLiteral("清空杀手文件"), ui::Button::Kind::outlined, ui::Icon::sweep,
        QStringLiteral("CosClearKillerButton"));
    clear->setTintRole(ui::ColorRole::danger);
    actions_->bind(snapshot, [this] { return _uploadSnapshot(); });
    actions_->bind(backups, [this] { return _uploadBackups(); });
    actions_->bind(refresh, [this] { return _refreshRemote(); });
    actions_->bind(clear, [this] { return _clearKillerFiles(); });
    // The order is relied upon: _load() takes index 2 as the refresh button for the first listing.
    // _update() also uses this list to disable the buttons while an action runs.
    manualButtons_ = { snapshot, backups, refresh, clear };
    // std::as_const keeps the loop from detaching the implicitly shared Qt list.
    for (ui::Button* button : std::as_const(manualButtons_))
        row->addWidget(button);
    section->addChild(holder);
    progress_ = new ui::LinearProgress();
    progress_->setObjectName(QStringLiteral("CosBusyProgress"));
    // No action here reports how far it has got, so the bar shows only that something is running.
    progress_->setIndeterminate();
    progress_->hide();
    section->addChild(progress_);
    return section;
}

// ---- state ----------------------------------------------------------------------------------

void CosSyncPanel::_update()
{
    // Everything below is derived again from the current state, so any handler may call this at
    // any time and as often as it likes. Without a container the widgets keep their last state.
    if (!container_)
        return;
    const bool allowed = container_->read(platformComplianceProvider).cloudSyncAllowed;
    const bool cos = container_->read(syncModeProvider) == SyncMode::cos;
    // The platform rule outranks the sync mode: when cloud sync is not allowed the whole body is
    // hidden, whatever the mode set inside it below.
    disallowed_->setVisible(!allowed);
    allowedBody_->setVisible(allowed);
    modeLine_->setText(QStringLiteral("当前方案：")
        + (cos ? QStringLiteral("腾讯云 COS") : QStringLiteral("P2P 直连"))
        + QStringLiteral("。切换方案请到「全局设置 → 同步方案」。"));
    p2pNotice_->setVisible(!cos);
    // The tutorial starts folded each time the cloud content is shown anew.
    if (cos && !cosContentShown_)
        tutorial_->setExpanded(false);
    // Remembered after the comparison above, so only a change from hidden to shown folds the
    // tutorial. An _update() during COS mode, for example when an action ends, leaves an opened
    // tutorial open.
    cosContentShown_ = cos;
    cosContent_->setVisible(cos);

    const bool busy = actions_->isBusy();
    // Only the panel's own buttons. The file list gets the same busy flag through
    // files_->refresh() at the end.
    QList<ui::Button*> buttons { testButton_, saveButton_, saveQuota_, saveAutoSync_ };
    buttons << manualButtons_;
    // The running action's button shows its spinner; the others wait.
    for (ui::Button* button : std::as_const(buttons)) {
        // The running button is passed over, so this loop changes nothing about its enabled state.
        if (button != actions_->runningButton())
            button->setEnabled(!busy);
    }
    progress_->setVisible(busy);
    statusBox_->setVisible(status_.has_value());
    // A failed test looks like the failure it is, not like a note.
    statusBox_->setStatus(status_.value_or(QString()),
        statusFailed_ ? ui::StatusBox::State::failed : ui::StatusBox::State::info);
    files_->refresh(busy);
}

bool CosSyncPanel::isBusy() const
{
    return actions_->isBusy();
}

QCoro::Task<void> CosSyncPanel::_load()
{
    QPointer<CosSyncPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container || !container->read(platformComplianceProvider).cloudSyncAllowed) {
        // Nothing is read from the stores on a platform without cloud sync. The flag is set all
        // the same, as loading has ended.
        loaded_ = true;
        co_return;
    }
    try {
        auto readingPrefs = container->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(readingPrefs);
        auto readingSecrets = container->readAsync(secretStoreProvider);
        // The result is dropped on purpose: the wait only sees to it that the secret store is
        // loaded before the service's configuration is read below.
        co_await std::move(readingSecrets);
        // Covers both waits above. Nothing below suspends again, so the fields can be filled
        // without further tests.
        if (!self || !container)
            co_return;
        // The stores that the client itself reads, so the fields show what a sync would use.
        const CosConfig config = container->read(cosSyncServiceProvider)->config();
        secretId_->setText(config.secretId);
        secretKey_->setText(config.secretKey);
        bucket_->setText(config.bucket);
        region_->setText(config.region);
        deviceName_->setText(cosDeviceNameFromPrefs(*prefs));
        // Long values show from their start, as typed.
        for (ui::TextField* field : { secretId_, secretKey_, bucket_, region_, deviceName_ })
            field->lineEdit()->setCursorPosition(0);

        const CosAutoSyncConfig automatic = CosAutoSyncConfig::fromPrefs(*prefs);
        intervalSwitch_->setChecked(automatic.intervalEnabled);
        roundsSwitch_->setChecked(automatic.roundsEnabled);
        startupSwitch_->setChecked(automatic.startupEnabled);
        minutes_->setText(QString::number(automatic.intervalMinutes));
        rounds_->setText(QString::number(automatic.rounds));

        const CosQuotaConfig quota = CosQuotaConfig::fromPrefs(*prefs);
        quotaValue_->setText(decimalText(quota.value));
        // The menu has no PB: a stored "pb" shows (and is saved next time) as TB.
        const QString unit = quota.unit == QLatin1String("pb") ? QStringLiteral("tb") : quota.unit;
        // "tb" gives index 2. A unit that is not in the list gives -1 and falls back to 1, which
        // is MB.
        const qsizetype index = kUnitValues.indexOf(unit);
        quotaUnit_->setCurrentIndex(index < 0 ? 1 : int(index));

        loaded_ = true;
        // The sync mode is not asked: a complete configuration lists the bucket in p2p mode too.
        if (config.isComplete())
            QTimer::singleShot(0, this, [this] {
                // Runs from the event loop, after the constructor has returned if loading finished
                // without suspending, so the creator can connect signals first. The timer is bound
                // to the panel and is dropped with it. Going through actions_ with the refresh
                // button (index 2) makes the first listing look and lock like a real press.
                QAbstractButton* refresh = manualButtons_.value(2);
                actions_->run(refresh, [this] { return _refreshRemote(); });
            });
    } catch (const std::exception& error) {
        // The fields stay as they were made; the user can still type and save.
        qWarning("Loading the cloud settings failed: %s", error.what());
        // Set after a failure too: loaded_ says that loading has ended, not that it succeeded.
        if (self)
            self->loaded_ = true;
    }
}

// ---- configuration, quota, automatic sync -------------------------------------------------

QCoro::Task<bool> CosSyncPanel::_saveConfig()
{
    QPointer<CosSyncPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    // All fields are copied before the first wait. The save therefore stores what stood there when
    // the button was pressed, and it can finish even if the panel is closed meanwhile.
    CosConfig config;
    config.secretId = trimText(secretId_->text());
    config.secretKey = trimText(secretKey_->text());
    config.bucket = trimText(bucket_->text());
    config.region = trimText(region_->text());
    if (config.region.isEmpty())
        config.region = CosConfig::defaultRegion();
    const QString deviceName = deviceName_->text();
    try {
        auto readingPrefs = container->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(readingPrefs);
        // The container goes only when the app ends; nothing is saved then.
        if (!container)
            co_return false;
        auto readingSecrets = container->readAsync(secretStoreProvider);
        std::shared_ptr<SecretStore> secrets = co_await std::move(readingSecrets);
        auto saving = config.save(prefs, secrets);
        // The configuration goes first and the device name second. If this write fails the name is
        // not tried; if only the name fails, the new configuration stays stored although the
        // result is false.
        if (!co_await std::move(saving))
            co_return false;
        auto naming = saveCosDeviceName(prefs, deviceName);
        if (!co_await std::move(naming))
            co_return false;
    } catch (const std::exception& error) {
        // A failed write ends the save without a toast; what was written stays.
        qWarning("Saving the cloud settings failed: %s", error.what());
        co_return false;
    }
    // Only the toast needs the panel. The result is true either way, because the data is in the
    // stores.
    if (self)
        showAppToast(self, QStringLiteral("COS 配置已保存到本机"));
    co_return true;
}

QCoro::Task<void> CosSyncPanel::_saveConfigPressed()
{
    auto saving = _saveConfig();
    // Drops the flag: the button's action has nothing to do after a save, whereas _test() needs to
    // know whether it may go on.
    co_await std::move(saving);
}

QCoro::Task<void> CosSyncPanel::_test()
{
    QPointer<CosSyncPanel> self(this);
    // testConnection() takes no arguments, so the typed values have to be stored before they can
    // be tried. If the save fails, the test is not run and the former status stays as it was.
    auto saving = _saveConfig();
    const bool saved = co_await std::move(saving);
    if (!self || !saved || !container_)
        co_return;
    // Takes away the former result, so that it does not stand beside a test that is still running;
    // _update() hides the box.
    status_.reset();
    _update();
    // The first part tells whether the test succeeded, the second is the text for the status box.
    // Both outcomes appear there rather than in a toast.
    std::pair<bool, QString> result { false, QString() };
    try {
        auto testing = container_->read(cosSyncServiceProvider)->testConnection();
        result = co_await std::move(testing);
    } catch (...) {
        // The test itself never fails; reaching the client can (the preferences not loaded).
        result = { false, QStringLiteral("连接失败：") + errorText(std::current_exception()) };
    }
    if (!self)
        co_return;
    status_ = result.second;
    statusFailed_ = !result.first;
    _update();
    Q_EMIT actionFinished(QStringLiteral("test"));
}

QCoro::Task<void> CosSyncPanel::_saveQuota()
{
    QPointer<CosSyncPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    CosQuotaConfig quota;
    // Empty or unreadable input counts as 500 in the chosen unit. A typed 0 is a readable number
    // and stays 0, which leads to the "no limit" message below.
    quota.value = decimalNumber(quotaValue_->text()).value_or(500);
    quota.unit = kUnitValues.value(quotaUnit_->currentIndex(), QStringLiteral("mb"));
    QString message;
    bool failed = false;
    auto saving = saveToPrefs(container, quota, "Saving the cloud quota");
    if (!co_await std::move(saving)) {
        // Also when the container has gone with the app: a stored limit's pruning then waits.
        if (self)
            Q_EMIT self->actionFinished(QStringLiteral("quota"));
        co_return;
    }
    if (quota.bytes() > 0) {
        message = QStringLiteral("历史版本容量已保存，超限的旧快照已清理");
        try {
            // Pruning has its own try block because the limit is already stored by now: a failure
            // changes the message and its look, but does not undo the save.
            auto pruning = container->read(cosSyncCoordinatorProvider)->enforceQuota();
            co_await std::move(pruning);
        } catch (...) {
            // The limit is stored; the user learns that the old versions are still there.
            failed = true;
            message = QStringLiteral("历史版本容量已保存，但清理旧快照失败：")
                + errorText(std::current_exception());
        }
    } else {
        message = QStringLiteral("历史版本容量已设为不限制");
    }
    if (!self)
        co_return;
    showAppToast(this, message, std::chrono::seconds(5), failed);
    Q_EMIT actionFinished(QStringLiteral("quota"));
}

QCoro::Task<void> CosSyncPanel::_saveAutoSync()
{
    QPointer<CosSyncPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    CosAutoSyncConfig automatic;
    automatic.intervalEnabled = intervalSwitch_->isChecked();
    automatic.roundsEnabled = roundsSwitch_->isChecked();
    automatic.startupEnabled = startupSwitch_->isChecked();
    // Anything that is not a whole number becomes the default: "15.5" gives 30 minutes, and an
    // empty rounds field gives 5.
    automatic.intervalMinutes = wholeNumber(minutes_->text()).value_or(30);
    automatic.rounds = wholeNumber(rounds_->text()).value_or(5);
    auto saving = saveToPrefs(container, automatic, "Saving the automatic sync settings");
    bool saved = co_await std::move(saving);
    if (saved) {
        try {
            // Comes only after a successful save, so the scheduler does not start over on settings
            // that failed to be written.
            container->read(cosAutoSyncSchedulerProvider)->restart();
        } catch (const std::exception& error) {
            qWarning("Restarting the automatic sync failed: %s", error.what());
            // Suppresses the success toast. The settings themselves are already in the preferences
            // file.
            saved = false;
        }
    }
    if (!self)
        co_return;
    if (saved)
        showAppToast(this, QStringLiteral("自动同步设置已保存"));
    // Sent whether or not the save worked; it reports that the action is over, not how it went.
    Q_EMIT actionFinished(QStringLiteral("autoSync"));
}

// ---- cloud actions ------------------------------------------------------------------------

QCoro::Task<void> CosSyncPanel::_refreshRemote()
{
    QPointer<CosSyncPanel> self(this);
    if (!container_)
        co_return;
    // Shared by three parties: the detached listing, the timer below and this coroutine, which
    // waits for the outcome. Shared ownership lets each of them end in any order.
    auto wait = std::make_shared<OneShotWait<ListingOutcome>>();
    try {
        // The returned task is discarded on purpose; the listing has started and delivers its
        // result through the wait.
        runListing(container_->read(cosSyncCoordinatorProvider), wait);
    } catch (...) {
        // Reading the coordinator can throw before runListing() begins. Finishing the wait here
        // reports the reason at once instead of letting the user sit through the timeout.
        wait->finish({ false, {}, errorText(std::current_exception()) });
    }
    // A local copy, because the timer's callback does not capture the panel and could not read the
    // member.
    const auto limit = listingTimeout_;
    // Not tied to the panel: the wait must end even when the panel is gone, so its frame is freed.
    QTimer::singleShot(limit, [wait, limit] {
        wait->finish({ false, {},
            QStringLiteral("等待超过 ") + QString::number(std::chrono::duration<double>(limit).count())
                + QStringLiteral(" 秒仍未返回") });
    });
    OneShotWait<ListingOutcome>::Awaiter waiting { wait };
    ListingOutcome outcome = co_await waiting;
    // The wait may have lasted up to the full timeout, so the panel is tested before remote_ is
    // touched.
    if (!self)
        co_return;
    if (outcome.ok) {
        remote_.replaceListing(std::move(outcome.objects));
    } else {
        // A failure leaves the former listing in place and still marks the state as loaded, since
        // an attempt has come to its end.
        remote_.loaded = true;
        showAppToast(this, QStringLiteral("读取云端列表失败（可重试）：") + outcome.failure,
            std::chrono::seconds(5), true);
    }
    _update();
    Q_EMIT actionFinished(QStringLiteral("refresh"));
}

QCoro::Task<void> CosSyncPanel::runBusy(QString action, CoordinatorCall call, QString failureText)
{
    // The parameters are taken by value, so action, call and failureText live in this coroutine's
    // frame for as long as it runs, whatever becomes of the caller's temporaries.
    QPointer<CosSyncPanel> self(this);
    if (!container_)
        co_return;
    QString message;
    bool failed = false;
    try {
        // A lambda coroutine reads its captures from the closure object, not from its own frame,
        // so `call` has to outlive the task it returns. Being a parameter of this coroutine it
        // does; the key captured in _downloadAsBackup() depends on that. A provider that throws is
        // caught here as well.
        auto running = call(container_->read(cosSyncCoordinatorProvider));
        // The text returned by the call is the success toast. On an exception it is replaced by
        // failureText followed by the reason.
        message = co_await std::move(running);
    } catch (...) {
        failed = true;
        message = failureText + errorText(std::current_exception());
    }
    if (!self)
        co_return;
    showAppToast(this, message, std::chrono::seconds(5), failed);
    Q_EMIT actionFinished(action);
}

QCoro::Task<void> CosSyncPanel::_uploadSnapshot()
{
    auto running = runBusy(
        QStringLiteral("uploadSnapshot"),
        [](std::shared_ptr<CosSyncCoordinator> coordinator) -> QCoro::Task<QString> {
            // The lambda receives the shared pointer by value, so its frame keeps the coordinator
            // alive until the upload is done, even if the container lets go of it. The other calls
            // passed to runBusy() work the same way.
            auto uploading = coordinator->uploadSnapshot();
            co_await std::move(uploading);
            co_return QStringLiteral("对话快照已上传到 COS");
        },
        QStringLiteral("上传失败："));
    co_await std::move(running);
}

QCoro::Task<void> CosSyncPanel::_uploadBackups()
{
    auto running = runBusy(
        QStringLiteral("uploadBackups"),
        [](std::shared_ptr<CosSyncCoordinator> coordinator) -> QCoro::Task<QString> {
            auto uploading = coordinator->uploadBackups();
            // The number of uploaded backups goes into the toast; 0 is reported like any other
            // count.
            const int count = co_await std::move(uploading);
            co_return QStringLiteral("已上传 ") + QString::number(count) + QStringLiteral(" 个备份到 COS");
        },
        QStringLiteral("备份上传失败："));
    co_await std::move(running);
}

QCoro::Task<void> CosSyncPanel::_clearKillerFiles()
{
    QPointer<CosSyncPanel> self(this);
    auto* dialog = new ui::Dialog(this, QStringLiteral("清空杀手文件"));
    dialog->setObjectName(QStringLiteral("CosClearKillerDialog"));
    dialog->addText(QStringLiteral("将清空本地与云端的杀手文件（删除操作记录）。"));
    dialog->addText(QStringLiteral("这不会删除任何现有对话，但清空后已删除的内容在合并时可能被对端旧数据复活"
                                   "。仅在你确认不需要这些删除记录时执行。"));
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    dialog->addAction(QStringLiteral("确认清空"), ui::Button::Kind::text, ui::ModalLayer::Accepted);
    dialog->open();
    // The question is asked inside the action, so the action counts as running while the dialog is
    // open and the panel's other buttons wait.
    auto asking = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(asking);
    // Any answer but Accepted counts as no. The panel is tested first, because it may have been
    // closed while the dialog waited, and runBusy() is a member call.
    if (!self || answer != ui::ModalLayer::Accepted)
        co_return;
    auto running = runBusy(
        QStringLiteral("clearKiller"),
        [](std::shared_ptr<CosSyncCoordinator> coordinator) -> QCoro::Task<QString> {
            auto clearing = coordinator->clearKillerFiles();
            co_await std::move(clearing);
            co_return QStringLiteral("本地及云端杀手文件已清空");
        },
        QStringLiteral("清空失败："));
    co_await std::move(running);
}

QCoro::Task<void> CosSyncPanel::_downloadAsBackup(CosObject object)
{
    // The call needs only the key, so the lambda captures that rather than the whole object.
    const QString key = object.key;
    auto running = runBusy(
        QStringLiteral("download"),
        [key](std::shared_ptr<CosSyncCoordinator> coordinator) -> QCoro::Task<QString> {
            auto downloading = coordinator->downloadToBackups(key);
            co_await std::move(downloading);
            co_return QStringLiteral("已下载到本地备份，可在「备份」页查看");
        },
        QStringLiteral("下载失败："));
    co_await std::move(running);
}

QCoro::Task<void> CosSyncPanel::_merge(CosObject object)
{
    QPointer<CosSyncPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    // Does not go through runBusy(): a merge can fail without throwing, by returning a report with
    // an error, and that has to get the error look as well.
    if (!container)
        co_return;
    QString message;
    bool failed = false;
    try {
        // Every row merges the shared snapshot; the row only names the question's title.
        auto syncing = container->read(cosSyncCoordinatorProvider)
                           ->syncWithRemote(QStringLiteral("云端快照 · ") + object.deviceTag());
        const MergeReport report = co_await std::move(syncing);
        if (report.error) {
            // A refusal (sync paused, an incomplete configuration) or a failed run.
            message = *report.error;
            failed = true;
        } else {
            message = report.summary();
        }
    } catch (...) {
        message = QStringLiteral("合并失败：") + errorText(std::current_exception());
        failed = true;
    }
    if (!self)
        co_return;
    showAppToast(this, message, std::chrono::seconds(5), failed);
    Q_EMIT actionFinished(QStringLiteral("merge"));
}

QCoro::Task<bool> CosSyncPanel::_confirmDeleteRemote(int count)
{
    // Nothing of the panel is used after this wait, so no QPointer is held here. The callers test
    // the panel themselves before they go on.
    auto asking = CosDeleteConfirmation::ask(this, count);
    const bool yes = co_await std::move(asking);
    co_return yes;
}

QCoro::Task<void> CosSyncPanel::_deleteSingle(CosObject object)
{
    QPointer<CosSyncPanel> self(this);
    auto asking = _confirmDeleteRemote(1);
    const bool yes = co_await std::move(asking);
    // Either a "no", a closed panel or a missing container ends the action before anything has
    // been deleted.
    if (!yes || !self || !container_)
        co_return;
    QString failure;
    bool failed = false;
    try {
        auto deleting = container_->read(cosSyncServiceProvider)->deleteObject(object.key);
        co_await std::move(deleting);
        // Listing again is part of the same action, so the busy state lasts until the new list is
        // there. _refreshRemote() tells its own failures in a toast instead of throwing them; a
        // listing that fails therefore still ends as a successful deletion, because the file has
        // gone.
        auto refreshing = _refreshRemote();
        co_await std::move(refreshing);
    } catch (...) {
        failed = true;
        failure = errorText(std::current_exception());
    }
    if (self)
        self->endDelete(failed ? std::optional<QString>(failure) : std::nullopt,
            QStringLiteral("已删除云端文件"), QStringLiteral("deleteSingle"));
}

QCoro::Task<void> CosSyncPanel::_deleteSelected()
{
    QPointer<CosSyncPanel> self(this);
    const int count = int(remote_.selection().size());
    // An empty selection ends the action without asking.
    if (count == 0)
        co_return;
    auto asking = _confirmDeleteRemote(count);
    const bool yes = co_await std::move(asking);
    if (!yes || !self || !container_)
        co_return;
    // Read after the answer and kept as a copy: the loop suspends at each deletion and must not
    // depend on a selection that may change or vanish with the panel.
    const QStringList keys = remote_.selection();
    int deleted = 0;
    QString failure;
    bool failed = false;
    try {
        // Two levels of failure are kept apart. If the service cannot be read, the outer handler
        // reports the whole action as failed; an error with a single file is caught inside the
        // loop and the next key is tried.
        std::shared_ptr<CosSyncService> service = container_->read(cosSyncServiceProvider);
        for (const QString& key : keys) {
            try {
                auto deleting = service->deleteObject(key);
                co_await std::move(deleting);
                // Reached only when the deletion has returned without an error. With three files
                // selected and one refused, the toast reports 2.
                ++deleted;
            } catch (const std::exception& error) {
                // One object that will not go is skipped; the count tells how many went.
                qWarning("Deleting a cloud file failed: %s", error.what());
            }
        }
        // Tested after the loop, not in it: once confirmed, the deletions run to the end even if
        // the panel is closed, as they use only what this frame holds.
        if (!self)
            co_return;
        // Clears the whole selection, including files whose deletion was skipped. The listing that
        // follows shows what is left.
        remote_._clearRemoteSelection();
        auto refreshing = _refreshRemote();
        co_await std::move(refreshing);
    } catch (...) {
        failed = true;
        failure = errorText(std::current_exception());
    }
    if (self)
        self->endDelete(failed ? std::optional<QString>(failure) : std::nullopt,
            QStringLiteral("已删除 ") + QString::number(deleted) + QStringLiteral(" 个云端文件"),
            QStringLiteral("deleteSelected"));
}

// The optional itself decides, not its text: an empty string would still be reported as a failure,
// and only nullopt leads to `done`. `action` is sent in both cases, so a listener learns the end
// of the action but not its result.
void CosSyncPanel::endDelete(
    const std::optional<QString>& failure, const QString& done, const QString& action)
{
    // Only deletions tell their failure in the error look.
    if (failure)
        showAppToast(this, QStringLiteral("删除失败：") + *failure, std::chrono::seconds(5), true);
    else
        showAppToast(this, done);
    Q_EMIT actionFinished(action);
}
