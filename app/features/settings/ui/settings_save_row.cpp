/*
 * Wraps a write that the caller supplies: the button goes busy, the result is awaited, and one
 * toast tells the outcome. The row or its owner can be destroyed during the wait, so both are
 * checked before they are used again.
 */
#include "features/settings/ui/settings_save_row.h"

#include "base/error_text.h"
#include "ui/app_toast.h"
#include "ui/button.h"

#include <chrono>
#include <exception>

SettingsSaveRow::SettingsSaveRow(QWidget* owner, QWidget* leading)
    : owner_(owner)
    , button_(new ui::Button(QStringLiteral("保存"), ui::Button::Kind::filled))
{
    setSpacing(12);
    button_->setIcon(ui::Icon::save);
    if (leading)
        addWidget(leading);
    addStretch(1);
    addWidget(button_);
}

QCoro::Task<void> SettingsSaveRow::finish(QCoro::Task<bool> storing, QString savedText)
{
    // A QCoro task starts when its coroutine is called, so `storing` is already under way here and
    // this return only drops its report. Callers therefore ask isSaving() before they create the
    // task.
    if (saving_)
        co_return;
    QPointer<SettingsSaveRow> self(this);
    saving_ = true;
    button_->setBusy(true);
    std::exception_ptr failure;
    bool stored = true;
    try {
        stored = co_await std::move(storing);
    } catch (...) {
        // Kept rather than reported here, so that the busy state is reset on the failing path too.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->saving_ = false;
    self->button_->setBusy(false);
    QWidget* owner = self->owner_;
    if (!owner)
        co_return;
    if (failure)
        showAppToast(owner, QStringLiteral("保存失败：") + errorText(failure), std::chrono::seconds(5), true);
    else if (!stored)
        showAppToast(owner, QStringLiteral("保存失败：无法写入设置文件"), std::chrono::seconds(5), true);
    else
        showAppToast(owner, savedText);
}
