/*
 * Stacks a caption, a framed editor slot and one message line in a column, and keeps the message
 * line in step with two stored texts. setHelper() and setError() each store their text and call
 * updateMessage(), which alone decides what the line shows, in which colour, and whether it takes
 * up space.
 */
#include "ui/labelled_field.h"

#include "ui/color_role.h"
#include "ui/field_frame.h"
#include "ui/label.h"
#include "ui/text_style.h"

#include <QVBoxLayout>

namespace ui {

LabelledField::LabelledField(const QString& label, QWidget* parent)
    : QWidget(parent)
    , label_(new Label(label, TextStyle::bodySmall, ColorRole::textSecondary, this))
    , frame_(new FieldFrame(this))
    , message_(new Label({}, TextStyle::caption, ColorRole::textSecondary, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(label_);
    column->addWidget(frame_);
    column->addWidget(message_);
    label_->setVisible(!label.isEmpty());
    message_->hide();
}

void LabelledField::setHelper(const QString& text)
{
    helper_ = text;
    updateMessage();
}

void LabelledField::setError(const QString& text)
{
    error_ = text;
    frame_->setError(!text.isEmpty());
    updateMessage();
}

void LabelledField::setAccent(const QColor& accent)
{
    frame_->setAccent(accent);
    if (accent.isValid())
        label_->setFixedColor(accent);
    else
        label_->setRole(ColorRole::textSecondary);
}

void LabelledField::updateMessage()
{
    // The helper text stays in helper_ while an error covers it, so setError({}) brings it back
    // without a new setHelper().
    const QString shown = error_.isEmpty() ? helper_ : error_;
    message_->setText(shown);
    message_->setRole(error_.isEmpty() ? ColorRole::textSecondary : ColorRole::danger);
    message_->setVisible(!shown.isEmpty());
}

} // namespace ui
