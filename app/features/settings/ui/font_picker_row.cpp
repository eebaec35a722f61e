/*
 * Shows one font choice and lets the user import a font file or go back to the system font. The
 * row keeps no choice of its own making: import and reset report through onChanged_, and the
 * displayed font changes when the owner calls setCurrent. The widgets follow current_ and busy_
 * through refresh, which has to run after either changes.
 */
#include "features/settings/ui/font_picker_row.h"

#include "base/error_text.h"
#include "core/files/font_service.h"
#include "platform/file_dialogs.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/icon_button.h"
#include "ui/list_row.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace ui {

FontPickerRow::FontPickerRow(
    const QString& label, std::optional<FontRecord> current, Changed onChanged, QWidget* parent)
    : QWidget(parent)
    , current_(std::move(current))
    , onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("FontPickerRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new ListRow(Icon::font, label);
    row_->setIconRole(ColorRole::primary);

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    spinner_ = new Spinner(20);
    // Small controls leave the label room in the narrow settings pane.
    reset_ = new IconButton(Icon::undo, QStringLiteral("恢复系统字体"));
    reset_->setSize(IconButton::Size::small);
    reset_->setObjectName(QStringLiteral("FontResetButton"));
    upload_ = new Button(QStringLiteral("上传"), Button::Kind::text);
    upload_->setSize(Button::Size::small);
    upload_->setObjectName(QStringLiteral("FontUploadButton"));
    controls->addWidget(spinner_);
    controls->addWidget(reset_);
    controls->addWidget(upload_);
    row_->setTrailing(trailing);
    column->addWidget(row_);

    // A reset asks nothing: the imported file stays in the fonts folder, so the font is one
    // upload away.
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        // current_ is left alone here, so the row goes on showing the old font until the owner
        // passes the new value to setCurrent.
        if (onChanged_)
            onChanged_(std::nullopt);
    });
    connect(upload_, &QAbstractButton::clicked, this, [this] { importFont(); });
    // Comes last because refresh touches the row, the spinner and both buttons, which must exist
    // by then.
    refresh();
}

void FontPickerRow::setCurrent(std::optional<FontRecord> current)
{
    // Does not call onChanged_, so the owner can pass a stored value back without starting another
    // round.
    current_ = std::move(current);
    refresh();
}

void FontPickerRow::refresh()
{
    row_->setSubtitle(current_ ? FontService::displayName(*current_) : QStringLiteral("系统字体（默认）"));
    // While busy only the spinner shows; when idle, upload shows, and reset joins it if a font is
    // set.
    spinner_->setVisible(busy_);
    reset_->setVisible(!busy_ && current_.has_value());
    upload_->setVisible(!busy_);
}

QCoro::Task<void> FontPickerRow::importFont()
{
    if (busy_)
        co_return;
    QPointer<FontPickerRow> self(this);
    busy_ = true;
    refresh();

    // If both record and failure are still empty after the try block, the dialog was cancelled,
    // and the row returns to idle without a toast.
    std::optional<FontRecord> record;
    std::exception_ptr failure;
    try {
        FileDialogs::OpenRequest request;
        request.title = QStringLiteral("选择字体文件");
        request.extensions = QStringList { QStringLiteral("ttf"), QStringLiteral("otf") };
        auto opening = FileDialogs::instance().openFiles(request);
        const QStringList paths = co_await std::move(opening);
        // Only the first path counts, even if the dialog returns several.
        if (!paths.isEmpty() && !paths.first().isEmpty()) {
            auto importing = FontService::importFont(paths.first());
            record = co_await std::move(importing);
        }
    } catch (...) {
        // Kept for later instead of being reported here, so that the test of self comes first and
        // all outcomes share the same ending.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (record) {
        const QString label = FontService::displayName(*record);
        // The owner stores the record and refreshes whoever shows it; the row does not wait.
        if (self->onChanged_)
            self->onChanged_(record);
        // The callback is the owner's code and may have destroyed the row, so the pointer is
        // tested once more.
        if (!self)
            co_return;
        showAppToast(self, QStringLiteral("已应用字体：") + label);
    } else if (failure) {
        showAppToast(
            self, QStringLiteral("字体加载失败：") + errorText(failure), std::chrono::seconds(5), true);
    }
    self->busy_ = false;
    self->refresh();
    Q_EMIT self->importFinished();
}

} // namespace ui
