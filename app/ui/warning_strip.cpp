/*
 * Paints a rounded warning surface and lays out an icon, a message and a trailing chevron in one
 * row on top of it. The user can answer in two ways: a text button placed in the row emits
 * actionTriggered(), while in clickable mode the strip itself emits clicked() from mouse or
 * keyboard. clickable_ gates the hover tint, the focus ring and both input handlers, so they
 * change together.
 */
#include "ui/warning_strip.h"

#include "ui/button.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

WarningStrip::WarningStrip(Icon iconName, const QString& message, QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout(this))
    , icon_(new IconView(iconName, ColorRole::warning, 18, this))
    , label_(new Label(message, TextStyle::bodySmall, ColorRole::warningText, this))
    , chevron_(new IconView(Icon::chevronRight, ColorRole::warning, 18, this))
{
    row_->setContentsMargins(16, 8, 12, 8);
    row_->setSpacing(10);
    row_->addWidget(icon_, 0, Qt::AlignVCenter);
    row_->addWidget(label_, 1, Qt::AlignVCenter);
    row_->addWidget(chevron_, 0, Qt::AlignVCenter);
    chevron_->hide();
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void WarningStrip::setMessage(const QString& message)
{
    label_->setText(message);
}

QString WarningStrip::message() const
{
    return label_->text();
}

void WarningStrip::setAction(const QString& actionText)
{
    // Deleting the previous button also takes it out of the row, which leaves icon, label and
    // chevron; on the first call the pointer is null and delete does nothing.
    delete action_;
    auto* button = new Button(actionText, Button::Kind::text, this);
    button->setSize(Button::Size::small);
    button->setTintRole(ColorRole::warningText);
    connect(button, &QAbstractButton::clicked, this, &WarningStrip::actionTriggered);
    action_ = button;
    // count() - 1 is the chevron's index: with three items the button goes in at 2, between label
    // and chevron.
    row_->insertWidget(row_->count() - 1, button, 0, Qt::AlignVCenter);
}

void WarningStrip::setClickable(bool clickable)
{
    clickable_ = clickable;
    chevron_->setVisible(clickable);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    // Qt then repaints on enter and leave, which the underMouse() test in paintEvent depends on.
    setAttribute(Qt::WA_Hover, clickable);
}

void WarningStrip::setRadius(int radius)
{
    radius_ = radius;
    update();
}

void WarningStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ColorRole::warningSurface));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    if (clickable_ && underMouse()) {
        painter.setBrush(withAlpha(color(ColorRole::warningText), 0.06));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    if (clickable_ && paint::showsFocusRing(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color(ColorRole::warning), 2));
        // The inset of 1 keeps the 2-wide pen inside the widget, and the radius shrinks with it: 8
        // becomes 7, 0 stays 0.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(1, 1, -1, -1), std::max(0, radius_ - 1), std::max(0, radius_ - 1));
    }
}

void WarningStrip::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off and released outside the strip does not count as a click.
    if (clickable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void WarningStrip::keyPressEvent(QKeyEvent* event)
{
    if (clickable_
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter)) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WarningStrip::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

} // namespace ui
