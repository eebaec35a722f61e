#include "ui/text_field.h"

#include "ui/field_frame.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ui {

TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent)
    , label_(new Label(label, TextStyle::bodySmall, ColorRole::textSecondary, this))
    , frame_(new FieldFrame(this))
    , edit_(new QLineEdit(frame_))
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

    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The frame paints the box. A transparent base (the one role set here) keeps every other
    // colour inherited, so the text follows theme changes; a style sheet would freeze it.
    QPalette transparentBase = edit_->palette();
    transparentBase.setBrush(QPalette::Base, Qt::transparent);
    edit_->setPalette(transparentBase);
    edit_->setAutoFillBackground(false);
    edit_->setAccessibleName(label);
    frame_->row()->addWidget(edit_, 1);
    frame_->setEditor(edit_);
    const int height = std::max(40, edit_->fontMetrics().height() + 18);
    frame_->setFixedHeight(height);
    setFocusProxy(edit_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(edit_, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(edit_, &QLineEdit::returnPressed, this, &TextField::submitted);
}

QString TextField::text() const
{
    return edit_->text();
}

void TextField::setText(const QString& text)
{
    edit_->setText(text);
}

void TextField::setPlaceholder(const QString& text)
{
    edit_->setPlaceholderText(text);
}

void TextField::setLeadingIcon(Icon icon)
{
    auto* view = new IconView(icon, ColorRole::textSecondary, 18, frame_);
    frame_->row()->insertWidget(0, view);
}

void TextField::setPassword(bool password)
{
    edit_->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    if (!password || frame_->findChild<IconButton*>(QStringLiteral("revealButton")))
        return;
    auto* reveal = new IconButton(Icon::visible, QStringLiteral("显示"), frame_);
    reveal->setObjectName(QStringLiteral("revealButton"));
    reveal->setSize(IconButton::Size::small);
    reveal->setCheckable(true);
    connect(reveal, &QAbstractButton::toggled, this, [this, reveal](bool shown) {
        edit_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setIcon(shown ? Icon::hidden : Icon::visible);
        reveal->setToolTip(shown ? QStringLiteral("隐藏") : QStringLiteral("显示"));
    });
    addTrailing(reveal);
}

void TextField::setHelper(const QString& text)
{
    helper_ = text;
    updateMessage();
}

void TextField::setError(const QString& text)
{
    error_ = text;
    frame_->setError(!text.isEmpty());
    updateMessage();
}

void TextField::addTrailing(QWidget* widget)
{
    widget->setParent(frame_);
    frame_->row()->addWidget(widget);
    widget->show();
}

void TextField::updateMessage()
{
    const QString shown = error_.isEmpty() ? helper_ : error_;
    message_->setText(shown);
    message_->setRole(error_.isEmpty() ? ColorRole::textSecondary : ColorRole::danger);
    message_->setVisible(!shown.isEmpty());
}

} // namespace ui
