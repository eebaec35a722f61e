#pragma once

#include "ui/dialog.h"

#include <QCoro/QCoroTask>

namespace ui {

struct ConfirmOptions {
    QString title;
    QString message;
    QString confirmText = QStringLiteral("确定");
    QString cancelText = QStringLiteral("取消");
    // The confirm button in the danger colour, and Enter no longer confirms.
    bool destructive = false;
    // Optional extra content under the message (a check box, an estimate); owned by the dialog.
    QWidget* extra = nullptr;
};

// A yes/no question. Only the filled confirm button answers yes; "取消", Escape and a click
// outside answer no:
//   if (!co_await ui::ConfirmDialog::ask(this, {.title = "删除会话", .message = …,
//                                               .confirmText = "删除", .destructive = true}))
//       co_return;
// After the await, check that your widget still exists before touching it.
class ConfirmDialog : public Dialog {
    Q_OBJECT
public:
    static ConfirmDialog* open(QWidget* context, ConfirmOptions options);
    static QCoro::Task<bool> ask(QWidget* context, ConfirmOptions options);

    Button* confirmButton() const { return confirm_; }
    Button* cancelButton() const { return cancel_; }

private:
    ConfirmDialog(QWidget* context, const ConfirmOptions& options);

    Button* confirm_;
    Button* cancel_;
};

} // namespace ui
