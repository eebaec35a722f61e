#include "features/compliance/ui/agreement_gate.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/compliance/ui/agreement_dialog.h"
#include "platform/app_exit.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

AgreementGate::AgreementGate(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("AgreementGate"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    container_->onInvalidated(agreementAcceptedProvider, this, [this](const QString&) {
        if (started_)
            readAccepted();
    });
    container_->onInvalidated(disclaimerTextProvider, this, [this](const QString&) {
        if (started_)
            readDisclaimer();
    });
}

void AgreementGate::start()
{
    if (started_)
        return;
    started_ = true;
    // The text first: a dialog made with its text is laid out once, not once empty and again.
    readDisclaimer();
    readAccepted();
}

AgreementGate::~AgreementGate()
{
    qApp->removeEventFilter(this);
}

bool AgreementGate::isBlocking() const
{
    return dialog_ != nullptr;
}

AgreementDialog* AgreementGate::dialog() const
{
    return dialog_;
}

QCoro::Task<void> AgreementGate::readAccepted()
{
    QPointer<AgreementGate> self(this);
    di::ProviderContainer* container = container_;
    const quint64 ticket = ++reading_;
    // Not known while it is read: the gate stays out of the way meanwhile.
    applyAccepted(std::nullopt);
    std::optional<bool> accepted;
    try {
        auto reading = container->readAsync(agreementAcceptedProvider);
        accepted = co_await std::move(reading);
    } catch (...) {
        // An unreadable flag leaves the app usable rather than locking the user out.
        accepted.reset();
    }
    if (!self || ticket != self->reading_)
        co_return;
    self->applyAccepted(accepted);
}

QCoro::Task<void> AgreementGate::readDisclaimer()
{
    QPointer<AgreementGate> self(this);
    di::ProviderContainer* container = container_;
    QString text;
    try {
        auto loading = container->readAsync(disclaimerTextProvider);
        text = co_await std::move(loading);
    } catch (...) {
        // Without the text the card keeps its spinner and only the exit button works.
    }
    if (!self)
        co_return;
    self->disclaimer_ = text;
    if (self->dialog_)
        self->dialog_->setDisclaimerText(text);
}

void AgreementGate::applyAccepted(std::optional<bool> accepted)
{
    accepted_ = accepted;
    const bool block = accepted.has_value() && !*accepted;
    if (block == isBlocking())
        return;
    if (!block) {
        qApp->removeEventFilter(this);
        delete dialog_;
        hide();
        return;
    }
    const bool allowExit = container_->read(platformComplianceProvider).allowExitOnDecline;
    dialog_ = new AgreementDialog(allowExit, this);
    dialog_->setDisclaimerText(disclaimer_);
    connect(dialog_, &AgreementDialog::acceptRequested, this, [this] { accept(); });
    connect(dialog_, &AgreementDialog::exitRequested, this, [this] { exitApp(); });
    placeDialog();
    dialog_->show();
    show();
    raise();
    qApp->installEventFilter(this);
    dialog_->confirmBox()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> AgreementGate::accept()
{
    QPointer<AgreementGate> self(this);
    QPointer<AgreementDialog> dialog(dialog_);
    if (dialog)
        dialog->acceptButton()->setBusy(true);
    try {
        auto saving = saveAgreementAccepted(container_);
        co_await std::move(saving);
    } catch (...) {
        // Nothing to tell: the gate simply stays until the flag reads true.
    }
    if (self && dialog && self->dialog_ == dialog)
        dialog->acceptButton()->setBusy(false);
}

void AgreementGate::exitApp()
{
    try {
        const AppExit exit = container_->read(appExitProvider);
        exit();
    } catch (...) {
        // The platform refused; the gate stays.
    }
}

void AgreementGate::placeDialog()
{
    if (!dialog_)
        return;
    const QSize size = dialog_->sizeHint().boundedTo(rect().adjusted(24, 24, -24, -24).size());
    dialog_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void AgreementGate::paintEvent(QPaintEvent*)
{
    if (!dialog_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ui::withAlpha(ui::color(ui::ColorRole::danger), 0.10));
    ui::paint::shadow(painter, QRectF(dialog_->geometry()), ui::metrics::dialogRadius, 18);
}

void AgreementGate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDialog();
}

void AgreementGate::keyPressEvent(QKeyEvent* event)
{
    // Escape (the desktop's "back") and everything else stop here: the card has no way out.
    event->accept();
}

void AgreementGate::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void AgreementGate::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

bool AgreementGate::isInside(const QObject* object) const
{
    for (const QObject* o = object; o; o = o->parent()) {
        if (o == this)
            return true;
    }
    return false;
}

bool AgreementGate::liesAbove(const QWidget* widget) const
{
    const QWidget* root = parentWidget();
    if (!root)
        return false;
    const QWidget* layer = widget;
    while (layer && layer->parentWidget() != root)
        layer = layer->parentWidget();
    if (!layer)
        return false;
    // Siblings are stacked in the order of the parent's children: later ones lie above.
    const QObjectList& siblings = root->children();
    return siblings.indexOf(const_cast<QWidget*>(layer)) > siblings.indexOf(const_cast<AgreementGate*>(this));
}

bool AgreementGate::eventFilter(QObject* watched, QEvent* event)
{
    if (!isBlocking())
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        // Focus that lands on the page below (a click cannot, code can) comes back to the card.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || isInside(widget) || widget->window() != window())
            return false;
        // Layers above the gate (the sync-policy question, the launch-file import, the
        // toast) keep theirs.
        if (liesAbove(widget))
            return false;
        QPointer<AgreementGate> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->dialog_)
                self->dialog_->confirmBox()->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }
    case QEvent::Shortcut: {
        // The page's shortcuts must not act behind the gate.
        if (isInside(watched))
            return false;
        if (auto* shortcut = qobject_cast<QShortcut*>(watched)) {
            QWidget* owner = qobject_cast<QWidget*>(shortcut->parent());
            return owner && owner->window() == window();
        }
        return qobject_cast<QAction*>(watched) != nullptr;
    }
    default:
        return false;
    }
}
