/*
 * Shows pairing by a six-digit code: the view of the current attempt, the list of paired devices
 * and the field for joining with a code. States come from the pairing service as a stream;
 * takeStates passes them to showState, which swaps the view, and to onStateChanged, which starts
 * the first sync after a new pairing. Button presses go the other way, to the service. Where
 * consent per recipient is required, the controls are grey under an invisible button until it is
 * given. Coroutines that touch the panel after a wait hold a QPointer to it, as it may be closed
 * meanwhile.
 */
#include "features/sync/ui/pairing_panel.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/privacy_consent_provider.h"
#include "features/compliance/ui/update_privacy_consent.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "features/sync/ui/paired_devices_section.h"
#include "features/sync/ui/pairing_state_view.h"
#include "providers/settings_providers.h"
#include "sync/pairing/pairing_service.h"
#include "sync/sync_providers.h"
#include "text/import_text.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/divider.h"
#include "ui/greyscale_effect.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/text_field.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The one control over greyed pairing controls: invisible, it takes the tap that asks for
// consent and says so to assistive technology.
class ConsentCover : public QAbstractButton {
public:
    explicit ConsentCover(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("ConsentTapTarget"));
        setAccessibleName(QStringLiteral("授权后使用设备配对和同步"));
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus() || !ui::paint::showsFocusRing(this))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ui::paint::focusRing(painter, QRectF(rect()), ui::metrics::cardRadius, Qt::transparent);
    }
};

constexpr int kCodeLength = 6;

// Six ASCII digits, nothing else.
bool isPairingCode(const QString& code)
{
    // Compared with the ASCII range because QChar::isDigit also takes digits of other scripts:
    // 012345 passes, 12345 is too short, and six full-width digits fail.
    return code.size() == kCodeLength
        && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

const QString kJoinText = QStringLiteral("输入配对码并连接");

} // namespace

PairingPanel::PairingPanel(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("PairingPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(4);
    column->addWidget(new ui::Label(QStringLiteral("设备配对"), ui::TextStyle::titleMedium));
    column->addWidget(new ui::Label(QStringLiteral("在一台设备生成配对码，在另一台设备输入后确认配对。"),
        ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    column->addSpacing(8);

    scroll_ = new ui::ScrollArea;
    controls_ = new QWidget;
    controls_->setObjectName(QStringLiteral("PairingControls"));
    auto* inner = new QVBoxLayout(controls_);
    inner->setContentsMargins(0, 8, 12, 24);
    inner->setSpacing(16);
    stateHost_ = new QVBoxLayout;
    stateHost_->setContentsMargins(0, 0, 0, 0);
    inner->addLayout(stateHost_);
    devices_ = new PairedDevicesSection(container);
    inner->addWidget(devices_);
    inner->addWidget(new ui::Divider);

    inner->addWidget(new ui::Label(QStringLiteral("作为 B 端加入"), ui::TextStyle::titleSmall));
    codeField_ = new ui::TextField(QStringLiteral("输入 6 位配对码"));
    codeField_->setObjectName(QStringLiteral("PairingCodeField"));
    // Room for a pasted code with spaces around it; joining trims and checks the six digits.
    codeField_->lineEdit()->setMaxLength(16);
    codeField_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    inner->addWidget(codeField_);
    inner->addWidget(
        new ui::Label(QStringLiteral("点击后会先探测配对服务是否可达，再协商直连。整个过程不超过 20 "
                                     "秒，失败会直接说明原因，不会卡住界面。"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
    join_ = new ui::Button(kJoinText, ui::Button::Kind::filled);
    join_->setObjectName(QStringLiteral("JoinButton"));
    join_->setIcon(ui::Icon::link);
    join_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    inner->addWidget(join_);
    inner->addStretch(1);
    scroll_->setWidget(controls_);
    column->addWidget(scroll_, 1);

    consentTarget_ = new ConsentCover(this);
    consentTarget_->hide();
    scroll_->installEventFilter(this);

    connect(join_, &QAbstractButton::clicked, this, [this] { join(); });
    // Enter in the field does not pass through the button, so the button's state is asked here to
    // give both ways the same limits.
    connect(codeField_, &ui::TextField::submitted, this, [this] {
        if (join_->isEnabled())
            join();
    });
    connect(consentTarget_, &QAbstractButton::clicked, this, [this] { requestConsent(); });

    showState(state_);
    if (container_) {
        perRecipientConsent_ = container_->read(platformComplianceProvider).perRecipientConsent;
        container_->onInvalidated(pairingServiceProvider, this, [this](const QString&) { attachService(); });
        container_->onInvalidated(privacyConsentProvider(DataRecipient::deviceSync), this,
            [this](const QString&) { readConsent(); });
    }
    allowed_ = !perRecipientConsent_;
    applyAllowed();
    readConsent();
    attachService();
}

PairingPanel::~PairingPanel() = default;

// Lets go of the old service and follows the current one. service_ is empty during the wait, so
// presses meanwhile find no service instead of reaching the old one. If another invalidation comes
// during the read, serviceGeneration_ goes from, say, 4 to 5, and the first call, holding 4,
// leaves without attaching.
QCoro::Task<void> PairingPanel::attachService()
{
    if (!container_)
        co_return;
    QPointer<PairingPanel> self(this);
    const int generation = ++serviceGeneration_;
    if (states_)
        disconnect(states_.get(), nullptr, this, nullptr);
    states_.reset();
    service_.reset();
    // A join under way belonged to the service that went.
    endJoin();
    std::shared_ptr<PairingService> service;
    try {
        auto reading = container_->readAsync(pairingServiceProvider);
        service = co_await std::move(reading);
    } catch (const std::exception& e) {
        // Without a service every control does nothing; the panel stays as it is.
        qWarning("Pairing service unavailable: %s", e.what());
        co_return;
    }
    if (!self || generation != serviceGeneration_)
        co_return;
    service_ = service;
    states_ = service->states();
    connect(states_.get(), &peer_rtc::EventStreamBase::changed, this, [this] { takeStates(); });
    // An attempt that went on while the panel was closed shows at once; a pairing finished
    // then has already been handled.
    pairedSeen_ = std::holds_alternative<PairingPaired>(service->state());
    showState(service->state());
}

// Works out whether device sync is allowed. Without the per-recipient rule nothing is read and the
// answer is yes; with it, a read that throws counts as no.
QCoro::Task<void> PairingPanel::readConsent()
{
    if (!container_)
        co_return;
    QPointer<PairingPanel> self(this);
    bool allowed = !perRecipientConsent_;
    if (perRecipientConsent_) {
        try {
            auto reading = container_->readAsync(privacyConsentProvider(DataRecipient::deviceSync));
            allowed = co_await std::move(reading);
        } catch (const std::exception& e) {
            qWarning("Device-sync consent unreadable: %s", e.what());
            allowed = false;
        }
    }
    if (!self)
        co_return;
    consentKnown_ = true;
    allowed_ = allowed;
    applyAllowed();
}

// One signal may stand for several queued states, so the queue is emptied in order: with
// PairingWorking and then PairingPaired waiting, both are shown in turn and a join ends at the
// second.
void PairingPanel::takeStates()
{
    if (!states_)
        return;
    while (states_->hasNext()) {
        const PairingState next = states_->takeNext();
        showState(next);
        onStateChanged();
        // A join is under way until it reaches the card or its attempt ends.
        if (!std::holds_alternative<PairingWorking>(next))
            endJoin();
        // An ended attempt leaves no code behind for the next one.
        if (std::holds_alternative<PairingPaired>(next) || std::holds_alternative<PairingRejected>(next))
            codeField_->setText(QString());
    }
}

// Replaces the view with a new one for this state, so stateHost_ holds one view at a time. The
// handlers look up service_ at the click, since a view stays on screen while the service behind it
// is being replaced or cannot be read.
void PairingPanel::showState(const PairingState& state)
{
    state_ = state;
    if (stateView_) {
        // Out of the panel at once; deleted once the click that may have led here is over.
        stateView_->hide();
        stateView_->setParent(nullptr);
        stateView_->deleteLater();
    }
    stateView_ = new PairingStateView(state_);
    connect(stateView_, &PairingStateView::generateRequested, this, [this] {
        if (service_)
            service_->generateCode();
    });
    connect(stateView_, &PairingStateView::confirmRequested, this, [this] {
        if (!service_)
            return;
        // A coroutine lambda without captures: the service is a parameter and so lives in the
        // coroutine's frame until confirm ends, even if the panel goes first. A capture would die
        // with the temporary lambda at the end of this statement, while the coroutine may still be
        // waiting.
        [](std::shared_ptr<PairingService> service) -> QCoro::Task<void> {
            try {
                auto confirming = service->confirm();
                co_await std::move(confirming);
            } catch (const std::exception& e) {
                // The service reports its failures as a rejected state, which the view shows.
                qWarning("Pairing confirmation failed: %s", e.what());
            }
        }(service_);
    });
    connect(stateView_, &PairingStateView::rejectRequested, this, [this] {
        if (service_)
            service_->reject();
    });
    connect(stateView_, &PairingStateView::cancelRequested, this, [this] {
        if (service_)
            service_->cancel();
    });
    connect(stateView_, &PairingStateView::resetRequested, this, [this] {
        if (service_)
            service_->reset();
    });
    stateHost_->addWidget(stateView_);
    stateView_->show();
}

// Starts the first sync on the change to paired, not on a repeated paired state. PairingWorking,
// PairingPaired, PairingPaired sets pairedSeen_ to false, then to true with one sync, then does
// nothing; another state in between clears the flag, so the next pairing syncs again. Without
// consent nothing is recorded or started.
void PairingPanel::onStateChanged()
{
    if (!allowed_)
        return;
    if (!std::holds_alternative<PairingPaired>(state_)) {
        pairedSeen_ = false;
        return;
    }
    if (pairedSeen_)
        return;
    pairedSeen_ = true;
    QTimer::singleShot(0, this, [this] { startFirstSync(); });
}

// Invalidates the device list first, which makes PairedDevicesSection load it again, then asks the
// engine for a sync. After the wait the panel is needed just for the toast, so closing it does not
// withdraw the request.
QCoro::Task<void> PairingPanel::startFirstSync()
{
    QPointer<PairingPanel> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    container->invalidate(pairedDevicesProvider);
    try {
        std::shared_ptr<PeerSyncEnginePort> engine = container->read(peerSyncEnginePortProvider);
        auto syncing = engine->syncNow();
        const std::optional<QString> refused = co_await std::move(syncing);
        // The pairing stands; the sync that should follow it says why it does not (after a
        // restore, sync is paused).
        if (refused && self)
            showAppToast(this, *refused, std::chrono::seconds(5), true);
    } catch (const std::exception& e) {
        // The device rows tell how the first sync went.
        qDebug("First sync after pairing did not start: %s", e.what());
    }
}

// Checks the code and hands it to the service. On success it returns with joining_ still true:
// endJoin is left to takeStates, or to attachService if the service is replaced. The local service
// keeps the object alive through the wait even when attachService resets service_.
QCoro::Task<void> PairingPanel::join()
{
    QPointer<PairingPanel> self(this);
    if (joining_)
        co_return;
    const QString code = trimText(codeField_->text());
    std::shared_ptr<PairingService> service = service_;
    // Busy from the press, however the press ends: the second press of a double click on a
    // wrong code adds no second warning.
    joining_ = true;
    join_->setBusy(true);
    if (!isPairingCode(code)) {
        showAppToast(this, QStringLiteral("请输入 6 位数字配对码"), std::chrono::seconds(5), true);
        endJoin();
        co_return;
    }
    if (!service) {
        showAppToast(this, QStringLiteral("连接失败：配对服务不可用"), std::chrono::seconds(5), true);
        endJoin();
        co_return;
    }
    join_->setText(QStringLiteral("正在连接…"));
    try {
        // Returns once the dial is under way; the answer comes as states, and the join ends
        // with the first one that is not a step of it (see takeStates).
        auto entering = service->enterCode(code);
        co_await std::move(entering);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        showAppToast(
            this, QStringLiteral("连接失败：") + QString::fromUtf8(e.what()), std::chrono::seconds(5), true);
        endJoin();
    }
}

// Ends a join from whichever place learns of it first: join on bad input or an error, takeStates
// on a state, attachService on a new service. The joining_ test makes later calls do nothing, so
// joinFinished comes once per join.
void PairingPanel::endJoin()
{
    if (!joining_)
        return;
    joining_ = false;
    join_->setBusy(false);
    join_->setText(kJoinText);
    Q_EMIT joinFinished();
}

// Asks for consent through updatePrivacyConsent. requestingConsent_ keeps a second tap from
// starting another request and disables the cover meanwhile. The answer is not stored here:
// allowed_ changes in readConsent, which runs when the consent provider is invalidated.
QCoro::Task<void> PairingPanel::requestConsent()
{
    if (requestingConsent_ || !container_)
        co_return;
    QPointer<PairingPanel> self(this);
    requestingConsent_ = true;
    applyAllowed();
    auto updating = updatePrivacyConsent(this, container_, DataRecipient::deviceSync, true);
    co_await std::move(updating);
    if (!self)
        co_return;
    requestingConsent_ = false;
    applyAllowed();
}

void PairingPanel::applyAllowed()
{
    controls_->setEnabled(allowed_);
    codeField_->setEnabled(allowed_);
    if (allowed_) {
        // The widget owns its effect: setting null deletes it, and a new one would replace the one
        // before. The cast below keeps a grey effect already in place from being rebuilt on
        // repeated calls.
        controls_->setGraphicsEffect(nullptr);
    } else if (!qobject_cast<ui::GreyscaleEffect*>(controls_->graphicsEffect())) {
        controls_->setGraphicsEffect(new ui::GreyscaleEffect(0.55));
    }
    const bool repositoryLoaded
        = container_ && container_->readLoaded(settingsRepositoryProvider).has_value();
    consentTarget_->setVisible(!allowed_);
    // The cover is visible whenever pairing is locked, but takes a tap only when a consent read
    // has ended, the settings repository is loaded and no request is under way.
    consentTarget_->setEnabled(consentKnown_ && repositoryLoaded && !requestingConsent_);
    placeConsentTarget();
}

// The cover and scroll_ are both children of the panel, so the geometry can be copied as it is.
// The cover is in no layout, so nothing else places it; raise keeps it above the scroll area,
// which would otherwise get the clicks.
void PairingPanel::placeConsentTarget()
{
    consentTarget_->setGeometry(scroll_->geometry());
    consentTarget_->raise();
}

bool PairingPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The tap target follows the controls it covers.
    if (watched == scroll_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeConsentTarget();
    return QWidget::eventFilter(watched, event);
}
