#include "ui/text_field.h"

#include "ui/field_frame.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/password_mask_style.h"

#include <QHBoxLayout>
#include <QLineEdit>

namespace ui {

TextField::TextField(const QString& label, QWidget* parent)
    : LabelledField(label, parent)
    , edit_(new QLineEdit(frame()))
{

    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The frame paints the box. A transparent base (the one role set here) keeps every other
    // colour inherited, so the text follows theme changes; a style sheet would freeze it.
    QPalette transparentBase = edit_->palette();
    transparentBase.setBrush(QPalette::Base, Qt::transparent);
    edit_->setPalette(transparentBase);
    edit_->setAutoFillBackground(false);
    edit_->setAccessibleName(label);
    frame()->row()->addWidget(edit_, 1);
    frame()->setEditor(edit_);
    const int height = std::max(40, edit_->fontMetrics().height() + 18);
    frame()->setFixedHeight(height);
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
    auto* view = new IconView(icon, ColorRole::textSecondary, 18, frame());
    frame()->row()->insertWidget(0, view);
}

void TextField::setPassword(bool password)
{
    // Once: the style stays for the field's life and only matters while the text is masked.
    if (password && edit_->style() != PasswordMaskStyle::instance())
        edit_->setStyle(PasswordMaskStyle::instance());
    setMasked(password);
    if (!password || frame()->findChild<IconButton*>(QStringLiteral("revealButton")))
        return;
    auto* reveal = new IconButton(Icon::visible, QStringLiteral("显示"), frame());
    reveal->setObjectName(QStringLiteral("revealButton"));
    reveal->setSize(IconButton::Size::small);
    reveal->setCheckable(true);
    connect(reveal, &QAbstractButton::toggled, this, [this, reveal](bool shown) {
        setMasked(!shown);
        reveal->setIcon(shown ? Icon::hidden : Icon::visible);
        reveal->setToolTip(shown ? QStringLiteral("隐藏") : QStringLiteral("显示"));
    });
    addTrailing(reveal);
}

void TextField::setMasked(bool masked)
{
    edit_->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // The bullet sits in a full-width cell of the CJK font; closer together and heavier the
    // dots read as one hidden word. Only spacing and weight are set (none of it when shown), so
    // family and size still follow the theme.
    QFont font;
    if (masked) {
        font.setLetterSpacing(QFont::PercentageSpacing, 60);
        font.setWeight(QFont::Black);
    }
    edit_->setFont(font);
}

void TextField::addTrailing(QWidget* widget)
{
    widget->setParent(frame());
    frame()->row()->addWidget(widget);
    widget->show();
}

} // namespace ui
