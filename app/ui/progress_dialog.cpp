/*
 * Builds a dialog that shows a spinner beside its text until the first setProgress call, which
 * swaps the spinner for a bar and a count. Nothing here switches back to the spinner. The cancel
 * button only records and signals the request; the dialog stays open until the caller closes it.
 */
#include "ui/progress_dialog.h"

#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui {

ProgressDialog::ProgressDialog(QWidget* context, const QString& title, const QString& text, bool cancellable)
    : Dialog(context, title)
    , text_(new Label(text, TextStyle::body, ColorRole::textSecondary))
    , spinner_(new Spinner(22))
    , bar_(new LinearProgress)
    , count_(new Label({}, TextStyle::caption, ColorRole::textSecondary))
{
    setObjectName(QStringLiteral("ProgressDialog"));
    // Neither Escape nor a barrier click may end the dialog while the work still runs.
    setDismissible(false, false);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    body()->addLayout(row);
    body()->addWidget(bar_);
    body()->addWidget(count_);
    text_->setVisible(!text.isEmpty());
    bar_->hide();
    count_->hide();
    cancel_ = addAction(QStringLiteral("取消"), Button::Kind::outlined, -1);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        // Set before the signal, so slots already see isCancelRequested() as true. Disabling the
        // button keeps a second click from repeating the request, and setCancellable changes only
        // its visibility.
        cancelRequested_ = true;
        cancel_->setEnabled(false);
        Q_EMIT cancelRequested();
    });
    cancel_->setVisible(cancellable);
    setPanelWidth(380);
}

ProgressDialog* ProgressDialog::open(
    QWidget* context, const QString& title, const QString& text, bool cancellable)
{
    auto* dialog = new ProgressDialog(context, title, text, cancellable);
    dialog->ModalLayer::open();
    return dialog;
}

void ProgressDialog::setText(const QString& text)
{
    text_->setText(text);
    text_->setVisible(!text.isEmpty());
}

void ProgressDialog::setProgress(int done, int total, const QString& unit)
{
    spinner_->hide();
    bar_->show();
    // 3 of 12 gives 0.25; a total of 0 must not reach the division.
    if (total > 0)
        bar_->setValue(double(done) / total);
    else
        bar_->setIndeterminate();
    // With the unit "MB" this reads "3 / 12 MB"; an empty unit leaves no trailing space.
    count_->setText(QStringLiteral("%1 / %2%3")
                        .arg(done)
                        .arg(total)
                        .arg(unit.isEmpty() ? QString() : QStringLiteral(" ") + unit));
    count_->show();
}

void ProgressDialog::setCancellable(bool cancellable)
{
    cancel_->setVisible(cancellable);
}

} // namespace ui
