#pragma once

#include "ui/dialog.h"

namespace ui {

class LinearProgress;
class Label;
class Spinner;

// A modal "working…" dialog for slow actions. It does not close on Escape or a click outside;
// the caller closes it when the work ends:
//   auto* progress = ui::ProgressDialog::open(this, "正在提取记忆点", {}, true);
//   connect(progress, &ui::ProgressDialog::cancelRequested, …);   // "取消" stays open
//   progress->setProgress(done, total);   // total 0: running without a value
//   …; progress->close();
// Without setProgress it shows a spinner beside the text instead of a bar.
class ProgressDialog : public Dialog {
    Q_OBJECT
public:
    static ProgressDialog* open(
        QWidget* context, const QString& title, const QString& text = {}, bool cancellable = false);

    void setText(const QString& text);
    // Shows the bar at done ÷ total (no value while total is 0) and "done / total <unit>".
    void setProgress(int done, int total, const QString& unit = {});
    void setCancellable(bool cancellable);
    bool isCancelRequested() const { return cancelRequested_; }
    Button* cancelButton() const { return cancel_; }
    void close() { finish(Accepted); }

Q_SIGNALS:
    void cancelRequested();

private:
    ProgressDialog(QWidget* context, const QString& title, const QString& text, bool cancellable);

    Label* text_;
    Spinner* spinner_;
    LinearProgress* bar_;
    Label* count_;
    Button* cancel_;
    bool cancelRequested_ = false;
};

} // namespace ui
