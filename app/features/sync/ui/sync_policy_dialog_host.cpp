#include "features/sync/ui/sync_policy_dialog_host.h"

#include "base/di/provider_container.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/sync/ui/sync_policy_dialog.h"
#include "sync/sync_policy_gate.h"
#include "ui/kit_paint.h"
#include "ui/modal_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QTimer>

SyncPolicyDialogHost::SyncPolicyDialogHost(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , gate_(container->read(syncPolicyGateProvider))
{
    setObjectName(QStringLiteral("SyncPolicyDialogHost"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setVisible(false);
    connect(gate_.get(), &SyncPolicyGate::stateChanged, this, &SyncPolicyDialogHost::refresh);
    // After the first frame: a question asked during start-up waits in the gate until then.
    QTimer::singleShot(0, this, &SyncPolicyDialogHost::registerWithGate);
    focusWatch_ = connect(
        qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
    // Accepting the agreement re-reads the flag; a question waiting meanwhile shows at once.
    container_->onInvalidated(agreementAcceptedProvider, this, [this](const QString&) {
        agreementChecked_ = false;
        readAgreement();
    });
}

SyncPolicyDialogHost::~SyncPolicyDialogHost()
{
    // The dialog's children still move focus as they go, after this part of the host is gone.
    disconnect(focusWatch_);
    if (registered_)
        gate_->unregisterUI();
}

void SyncPolicyDialogHost::registerWithGate()
{
    if (registered_)
        return;
    registered_ = true;
    gate_->registerUI();
    refresh();
}

void SyncPolicyDialogHost::setAgreementAccepted(bool accepted)
{
    if (agreementAccepted_ == accepted)
        return;
    agreementAccepted_ = accepted;
    refresh();
}

void SyncPolicyDialogHost::readAgreement()
{
    if (readingAgreement_)
        return;
    readingAgreement_ = true;
    // A loading or failed answer counts as not accepted.
    auto read = [](QPointer<SyncPolicyDialogHost> self,
                    QPointer<di::ProviderContainer> container) -> QCoro::Task<void> {
        bool accepted = false;
        try {
            auto reading = container->readAsync(agreementAcceptedProvider);
            accepted = co_await std::move(reading);
        } catch (...) {
            accepted = false;
        }
        if (!self || !container)
            co_return;
        self->readingAgreement_ = false;
        // An acceptance is never withdrawn, so only a yes changes anything.
        if (accepted)
            self->setAgreementAccepted(true);
    };
    read(QPointer<SyncPolicyDialogHost>(this), QPointer<di::ProviderContainer>(container_));
}

void SyncPolicyDialogHost::refresh()
{
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    const auto done = qScopeGuard([this] { refreshing_ = false; });
    do {
        refreshAgain_ = false;
        applyState();
    } while (refreshAgain_);
}

void SyncPolicyDialogHost::applyState()
{
    const std::shared_ptr<SyncPolicyRequest> request = gate_->state();
    // The stored acceptance is read only once there is something to show, so start-up opens
    // nothing early on this host's account. The read may end before it returns (the flag is
    // known already once the agreement gate has looked), so what to draw is decided after it.
    if (registered_ && request && !agreementAccepted_ && !agreementChecked_) {
        agreementChecked_ = true;
        readAgreement();
    }
    const bool show = registered_ && request && agreementAccepted_;
    if (!show) {
        if (dialog_)
            dialog_->deleteLater();
        dialog_ = nullptr;
        lastFocused_ = nullptr;
        shownRequest_ = nullptr;
        setVisible(false);
        return;
    }
    const bool fresh = shownRequest_ != request.get();
    if (fresh) {
        // The next question takes the place of the answered one; the dim layer stays.
        if (dialog_)
            dialog_->deleteLater();
        dialog_ = new SyncPolicyDialog(request, this);
        shownRequest_ = request.get();
        lastFocused_ = nullptr;
        connect(
            dialog_, &SyncPolicyDialog::chosen, this, [this](SyncPolicy policy) { gate_->answer(policy); });
        dialog_->show();
    }
    placeDialog();
    // The root view keeps the stacking order (toasts stay above); only show here.
    setVisible(true);
    if (fresh) {
        // Marked as keyboard focus: Enter answers at once, so the option it picks shows it.
        dialog_->focusOption(SyncPolicy::merge, Qt::TabFocusReason);
        // A window in the background is marked for its user (the taskbar entry flashes).
        if (!window()->isActiveWindow())
            QApplication::alert(window());
    }
}

void SyncPolicyDialogHost::keepFocus(QWidget* now)
{
    if (!dialog_ || !isVisible())
        return;
    if (now && dialog_->isAncestorOf(now)) {
        lastFocused_ = now;
        return;
    }
    // Only focus that stays in this window is taken back: another window of the app keeps it.
    if (!now || now->window() != window())
        return;
    // Later, outside the focus change under way; the dialog may be gone by then.
    QTimer::singleShot(0, this, [this] {
        if (!dialog_ || !isVisible())
            return;
        QWidget* focused = QApplication::focusWidget();
        if (focused && (dialog_->isAncestorOf(focused) || focused->window() != window()))
            return;
        if (lastFocused_ && dialog_->isAncestorOf(lastFocused_))
            lastFocused_->setFocus(Qt::OtherFocusReason);
        else
            dialog_->focusOption(SyncPolicy::merge, Qt::OtherFocusReason);
    });
}

void SyncPolicyDialogHost::placeDialog()
{
    if (!dialog_)
        return;
    const int edge = ui::ModalLayer::kPanelMargin;
    const QSize size = dialog_->sizeWithin(rect().adjusted(edge, edge, -edge, -edge).size());
    dialog_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void SyncPolicyDialogHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
    if (dialog_)
        ui::paint::shadow(painter, QRectF(dialog_->geometry()), ui::metrics::dialogRadius, 18);
}

void SyncPolicyDialogHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDialog();
}

void SyncPolicyDialogHost::keyPressEvent(QKeyEvent* event)
{
    // No Escape: the question stays until it is answered.
    event->accept();
}

bool SyncPolicyDialogHost::focusNextPrevChild(bool next)
{
    // Tab walks the four options and never leaves the dialog for the page below.
    if (!dialog_)
        return QWidget::focusNextPrevChild(next);
    int current = -1;
    for (int i = 0; i < 4; ++i)
        if (dialog_->option(SyncPolicy(i))->hasFocus())
            current = i;
    const int target = current < 0 ? 0 : (current + (next ? 1 : 3)) % 4;
    dialog_->focusOption(SyncPolicy(target), next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

SyncPolicyDialog* SyncPolicyDialogHost::dialog() const
{
    return dialog_.data();
}
