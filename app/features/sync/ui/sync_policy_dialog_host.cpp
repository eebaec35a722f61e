#include "features/sync/ui/sync_policy_dialog_host.h"

#include "base/di/provider_container.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/sync/ui/sync_policy_dialog.h"
#include "sync/sync_policy_gate.h"
#include "ui/kit_paint.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

namespace {

constexpr int kEdge = 24;

} // namespace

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
    // Accepting the agreement re-reads the flag; a question waiting meanwhile shows at once.
    container_->onInvalidated(agreementAcceptedProvider, this, [this](const QString&) {
        agreementChecked_ = false;
        readAgreement();
    });
}

SyncPolicyDialogHost::~SyncPolicyDialogHost()
{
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
    const std::shared_ptr<SyncPolicyRequest>& request = gate_->state();
    const bool show = registered_ && request && agreementAccepted_;
    // The stored acceptance is read only once there is something to show, so start-up opens
    // nothing early on this host's account.
    if (registered_ && request && !agreementAccepted_ && !agreementChecked_) {
        agreementChecked_ = true;
        readAgreement();
    }
    if (!show) {
        if (dialog_)
            dialog_->deleteLater();
        dialog_ = nullptr;
        shownRequest_ = nullptr;
        setVisible(false);
        return;
    }
    if (shownRequest_ != request.get()) {
        // The next question takes the place of the answered one; the dim layer stays.
        if (dialog_)
            dialog_->deleteLater();
        dialog_ = new SyncPolicyDialog(request, this);
        shownRequest_ = request.get();
        connect(
            dialog_, &SyncPolicyDialog::chosen, this, [this](SyncPolicy policy) { gate_->answer(policy); });
        dialog_->show();
    }
    placeDialog();
    // The root view keeps the stacking order (toasts stay above); only show here.
    setVisible(true);
    if (QWidget* first = dialog_->option(SyncPolicy::merge); !first->hasFocus())
        first->setFocus(Qt::OtherFocusReason);
}

void SyncPolicyDialogHost::placeDialog()
{
    if (!dialog_)
        return;
    const QSize size = dialog_->sizeWithin(rect().adjusted(kEdge, kEdge, -kEdge, -kEdge).size());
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
    dialog_->option(SyncPolicy(target))->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

SyncPolicyDialog* SyncPolicyDialogHost::dialog() const
{
    return dialog_.data();
}
