#include "ui/label.h"

#include <QEvent>
#include <QPainter>

namespace ui {

Label::Label(const QString& text, TextStyle style, ColorRole role, QWidget* parent)
    : QLabel(parent)
    , role_(role)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    setTextStyle(style);
    restyle();
}

void Label::setTextStyle(TextStyle style)
{
    setFont(textFont(style));
}

void Label::setRole(ColorRole role)
{
    role_ = role;
    fixed_ = QColor();
    restyle();
}

void Label::setFixedColor(const QColor& color)
{
    fixed_ = color;
    restyle();
}

void Label::setElided(bool elided)
{
    elided_ = elided;
    setWordWrap(!elided);
    updateGeometry();
    update();
}

QSize Label::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    if (elided_)
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 8));
    return size;
}

QSize Label::minimumSizeHint() const
{
    if (elided_)
        return { fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2,
            QLabel::minimumSizeHint().height() };
    return QLabel::minimumSizeHint();
}

void Label::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void Label::paintEvent(QPaintEvent* event)
{
    if (!elided_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

void Label::restyle()
{
    const QColor c = fixed_.isValid() ? fixed_ : color(role_);
    if (palette().color(QPalette::WindowText) == c
        && palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    QPalette p = palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive })
        p.setColor(group, QPalette::WindowText, c);
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(c, 0.5));
    setPalette(p);
}

} // namespace ui
