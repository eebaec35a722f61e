#pragma once

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QPointer>
#include <QString>

namespace ui {
class Button;
}

// The foot of a settings block that stores what was typed: "保存" at the right end, an optional
// control at the left ("清空"), and the save itself. The button is busy while the write runs;
// the outcome is a toast on the block.
//   row_ = new SettingsSaveRow(this);
//   addChildLayout(row_);
//   …
//   if (row_->isSaving()) co_return;
//   auto saving = row_->finish(storeName(container_, name), QStringLiteral("名称已保存"));
//   co_await std::move(saving);
class SettingsSaveRow : public QHBoxLayout {
    Q_OBJECT
public:
    explicit SettingsSaveRow(QWidget* owner, QWidget* leading = nullptr);

    ui::Button* button() const { return button_; }
    // A write is running: a second one should not start.
    bool isSaving() const { return saving_; }

    // Waits for `storing` (true: stored; false: the settings file could not be written; an
    // exception: it failed) with the button busy, then says how it went: `savedText` when
    // stored. Ends at once when a write is already running.
    QCoro::Task<void> finish(QCoro::Task<bool> storing, QString savedText);

private:
    QPointer<QWidget> owner_;
    ui::Button* button_;
    bool saving_ = false;
};
