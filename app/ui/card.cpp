/*
 * Paints a rounded panel around a column layout and, when made clickable, lets it act as a button.
 * The tone picks fill and border, selection overrides both, and hover, press and focus looks are
 * added on top for a clickable card. A left press sets pressed_, and the release that finds it
 * still set emits clicked() if it falls inside the card; the keyboard takes a shorter way and
 * emits at once. Presses on a clickable card pass the double-click guard before any handler sees
 * them.
 */
#include "ui/card.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ui {

Card::Card(QWidget* parent)
    : QFrame(parent)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(metrics::spacing);
}

void Card::setPadding(int padding)
{
    column_->setContentsMargins(padding, padding, padding, padding);
}

void Card::setTone(Tone tone)
{
    tone_ = tone;
    update();
}

void Card::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

void Card::setClickable(bool clickable)
{
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A card that is not clickable stays out of the Tab order, as there would be nothing to
    // activate.
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover, clickable);
    update();
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = metrics::cardRadius;
    QColor fill;
    QColor border = color(ColorRole::outline);
    switch (tone_) {
    case Tone::surface:
        fill = color(ColorRole::surface);
        break;
    case Tone::soft:
        fill = color(ColorRole::primarySoft);
        border = Qt::transparent;
        break;
    case Tone::sunken:
        fill = color(ColorRole::background);
        break;
    case Tone::danger:
        fill = blend(color(ColorRole::surface), color(ColorRole::danger), 0.08);
        border = withAlpha(color(ColorRole::danger), 0.35);
        break;
    case Tone::warning:
        fill = color(ColorRole::warningSurface);
        border = color(ColorRole::warningBorder);
        break;
    }
    qreal borderWidth = 1;
    // Comes after the tone so that a selected card looks the same in whichever tone it has.
    if (selected_) {
        fill = blend(color(ColorRole::surface), color(ColorRole::primarySoft), 1.0);
        border = color(ColorRole::primary);
        borderWidth = 2;
    }
    // The stroke is centred on its path, so the inset is half its width: 0.5 px for the normal
    // border, 1 px for the selected one. Otherwise the widget's edge would clip it.
    const QRectF area
        = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    painter.setPen(border.alpha() ? QPen(border, borderWidth) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
    if (clickable_ && isEnabled()) {
        const QColor layer = paint::stateLayer(underMouse(), pressed_, color(ColorRole::textPrimary));
        if (layer.alpha()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(area, radius, radius);
        }
    }
    if (clickable_ && paint::showsFocusRing(this))
        paint::focusRing(painter, QRectF(rect()), radius, Qt::transparent);
}

void Card::mousePressEvent(QMouseEvent* event)
{
    if (clickable_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
        event->accept();
        return;
    }
    // QFrame leaves the press unaccepted, so it goes on to the parent widget.
    QFrame::mousePressEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent* event)
{
    if (clickable_ && pressed_ && event->button() == Qt::LeftButton) {
        // Cleared before clicked() goes out, so that a slot which opens a modal dialog does not
        // leave the card looking pressed behind it.
        pressed_ = false;
        update();
        // Qt sends the release to the widget that got the press, even with the pointer elsewhere
        // by then; letting go outside cancels the click.
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void Card::keyPressEvent(QKeyEvent* event)
{
    if (clickable_
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter)) {
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

void Card::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void Card::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    update();
}

void Card::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    // Drops a press that was not finished here, so a later release cannot turn it into a click.
    pressed_ = false;
    update();
}

bool Card::event(QEvent* event)
{
    // Only one that acts as a button has presses to guard; every one arms when shown, as it may
    // become clickable later. The type goes first: a layout made in the initialiser list sends
    // its events before the flags below it are set.
    const QEvent::Type type = event->type();
    // Qt delivers the second press of a double click as MouseButtonDblClick, and QWidget's default
    // handler for that calls mousePressEvent, so both types count as presses.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if ((type == QEvent::Show || (press && clickable_)) && guard_.handle(event))
        return true;
    return QFrame::event(event);
}

} // namespace ui
