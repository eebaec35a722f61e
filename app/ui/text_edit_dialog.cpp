/*
 * Builds a dialog around either a one-line field or a text area. options.multiline decides which,
 * so exactly one of line_ and area_ is set and the other methods pick by line_. Submitting from
 * the keyboard clicks the save button, so both ways of saving end the same way. ask() opens the
 * dialog, takes a copy of the answer when it finishes and resumes with that text, or with none
 * unless the result is Accepted.
 */
#include "ui/text_edit_dialog.h"

#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <memory>

namespace ui {

TextEditDialog::TextEditDialog(QWidget* context, const TextEditOptions& options)
    : Dialog(context, options.title)
    , options_(options)
{
    setObjectName(QStringLiteral("TextEditDialog"));
    if (options.multiline) {
        area_ = new TextArea(options.label);
        area_->setText(options.text);
        area_->setPlaceholder(options.placeholder);
        area_->setLineRange(4, 12);
        area_->editor()->selectAll();
        body()->addWidget(area_);
        setPanelWidth(520);
    } else {
        line_ = new TextField(options.label);
        line_->setText(options.text);
        line_->setPlaceholder(options.placeholder);
        // Comes before selectAll(), because a limit shorter than the text truncates it and drops
        // the selection.
        if (options.maxLength > 0)
            line_->lineEdit()->setMaxLength(options.maxLength);
        line_->lineEdit()->selectAll();
        body()->addWidget(line_);
    }
    addAction(QStringLiteral("取消"), Button::Kind::outlined, Rejected);
    save_ = addAction(options.saveText, Button::Kind::filled, Accepted, true);
    if (line_)
        connect(line_, &TextField::submitted, save_, &QAbstractButton::click);
    if (area_) {
        // click() does nothing on a disabled button, so the keyboard cannot save while the text is
        // too long.
        connect(area_, &TextArea::submitted, save_, &QAbstractButton::click);
        if (options.maxLength > 0) {
            connect(area_, &TextArea::textChanged, this, [this] {
                // QPlainTextEdit has no length limit of its own, so the text may run over and
                // saving is disabled meanwhile. The untrimmed text counts: with a limit of 10,
                // size 10 passes and 11 does not.
                const bool tooLong = area_->text().size() > options_.maxLength;
                area_->setError(tooLong ? QStringLiteral("最多 %1 个字").arg(options_.maxLength) : QString());
                save_->setEnabled(!tooLong);
            });
        }
    }
}

QWidget* TextEditDialog::field() const
{
    return line_ ? static_cast<QWidget*>(line_->lineEdit()) : static_cast<QWidget*>(area_->editor());
}

QString TextEditDialog::answer() const
{
    const QString text = line_ ? line_->text() : area_->text();
    return options_.trim ? text.trimmed() : text;
}

TextEditDialog* TextEditDialog::open(QWidget* context, TextEditOptions options)
{
    auto* dialog = new TextEditDialog(context, options);
    // Qualified because the static open() of this class hides the inherited one.
    dialog->ModalLayer::open();
    return dialog;
}

QCoro::Task<std::optional<QString>> TextEditDialog::ask(QWidget* context, TextEditOptions options)
{
    TextEditDialog* dialog = open(context, std::move(options));
    // Shared by the handler and the coroutine, so the text can be read after the wait without
    // touching the dialog.
    auto answer = std::make_shared<QString>();
    // The text is read when the dialog finishes, before it goes away.
    QObject::connect(
        dialog, &ModalLayer::finished, dialog, [dialog, answer](int) { *answer = dialog->answer(); });
    auto waiting = ModalLayer::waitFor(dialog);
    const int result = co_await std::move(waiting);
    if (result != Accepted)
        co_return std::nullopt;
    co_return std::optional<QString>(*answer);
}

} // namespace ui
