/*
 * Draws the border and fill around an editor widget and reflects that editor's state. The border
 * follows the editor's focus, not the frame's, so an event filter on the editor triggers a repaint
 * when its focus or enabled state changes; paintEvent() then reads the state afresh. setError()
 * and setAccent() only store a value and ask for a repaint.
 */
#include "ui/field_frame.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

FieldFrame::FieldFrame(QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout(this))
{
    row_->setContentsMargins(12, 0, 6, 0);
    row_->setSpacing(8);
    // Makes Qt repaint on enter and leave, which the underMouse() border needs.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::IBeamCursor);
}

void FieldFrame::setEditor(QWidget* editor)
{
    if (editor_)
        editor_->removeEventFilter(this);
    editor_ = editor;
    if (editor_)
        editor_->installEventFilter(this);
    update();
}

void FieldFrame::setError(bool error)
{
    error_ = error;
    update();
}

void FieldFrame::setAccent(const QColor& accent)
{
    accent_ = accent;
    update();
}

bool FieldFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_) {
        const auto type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::EnabledChange)
            update();
    }
    // Events are only observed here and go on to the editor.
    return QWidget::eventFilter(watched, event);
}

void FieldFrame::mousePressEvent(QMouseEvent* event)
{
    // A click on the padding focuses the editor, as a click inside it would.
    if (editor_ && editor_->isEnabled())
        editor_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void FieldFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = editor_ && editor_->hasFocus();
    const bool enabled = isEnabled() && (!editor_ || editor_->isEnabled());
    const qreal radius = metrics::fieldRadius;
    QColor border = color(ColorRole::outline);
    qreal width = 1;
    // An error outranks focus for the colour; focus then shows only in the width of 2.
    if (error_) {
        border = color(ColorRole::danger);
        width = focused ? 2 : 1;
    } else if (focused) {
        border = accent_.isValid() ? accent_ : color(ColorRole::primary);
        width = 2;
    } else if (enabled && underMouse()) {
        border = withAlpha(color(ColorRole::textSecondary), 0.55);
    }
    const QColor fill
        = color(color(ColorRole::surface).lightness() < 128 ? ColorRole::background : ColorRole::surface);
    // The pen straddles its path, so a width of 2 is drawn 1 px inwards to stay inside the widget,
    // with the radius reduced to match.
    const QRectF area = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(border, width));
    painter.setBrush(enabled ? fill : withAlpha(color(ColorRole::outline), 0.35));
    painter.drawRoundedRect(area, radius - width / 2, radius - width / 2);
}

} // namespace ui
