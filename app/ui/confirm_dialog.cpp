/*
 * Builds a question from ConfirmOptions and reduces the dialog's result to a bool, so that every
 * result other than Accepted reads as no.
 */
#include "ui/confirm_dialog.h"

#include <QVBoxLayout>

namespace ui {

ConfirmDialog::ConfirmDialog(QWidget* context, const ConfirmOptions& options)
    : Dialog(context, options.title)
{
    setObjectName(QStringLiteral("ConfirmDialog"));
    if (!options.message.isEmpty())
        addText(options.message);
    if (options.extra)
        body()->addWidget(options.extra);
    cancel_ = addAction(options.cancelText, Button::Kind::outlined, Rejected);
    // A destructive answer is not the default action, so initialFocus() has no button to offer and
    // Enter with no button focused confirms nothing.
    confirm_ = addAction(options.confirmText,
        options.destructive ? Button::Kind::danger : Button::Kind::filled, Accepted, !options.destructive);
}

ConfirmDialog* ConfirmDialog::open(QWidget* context, ConfirmOptions options)
{
    auto* dialog = new ConfirmDialog(context, options);
    // Qualified because the static open() of this class hides the inherited one.
    dialog->ModalLayer::open();
    return dialog;
}

QCoro::Task<bool> ConfirmDialog::ask(QWidget* context, ConfirmOptions options)
{
    ConfirmDialog* dialog = open(context, std::move(options));
    auto waiting = ModalLayer::waitFor(dialog);
    const int result = co_await std::move(waiting);
    co_return result == Accepted;
}

} // namespace ui
