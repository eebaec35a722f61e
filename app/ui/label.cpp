#include "ui/label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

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

void Label::setMaxLines(int lines)
{
    maxLines_ = std::max(0, lines);
    if (maxLines_ > 0)
        setWordWrap(true);
    updateGeometry();
    update();
}

int Label::heightForWidth(int width) const
{
    const int natural = QLabel::heightForWidth(width);
    if (maxLines_ <= 0 || elided_)
        return natural;
    const QMargins m = contentsMargins();
    return std::min(natural, maxLines_ * fontMetrics().lineSpacing() + m.top() + m.bottom());
}

QSize Label::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    if (maxLines_ > 0 && !elided_)
        size.setHeight(std::min(size.height(),
            maxLines_ * fontMetrics().lineSpacing() + contentsMargins().top() + contentsMargins().bottom()));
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
    if (!elided_ && maxLines_ > 0) {
        paintLines();
        return;
    }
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

void Label::paintLines()
{
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const QFontMetrics fm = fontMetrics();
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = area.top();
    for (int n = 0; n < maxLines_; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        const bool last = n == maxLines_ - 1;
        const int start = line.textStart();
        if (last && start + line.textLength() < shown.size()) {
            // The rest of the text on one line, cut at the end.
            QString rest = shown.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
                int(alignment()) | Qt::TextSingleLine, fm.elidedText(rest, Qt::ElideRight, area.width()));
            break;
        }
        painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
            int(alignment()) | Qt::TextSingleLine, shown.mid(start, line.textLength()).trimmed());
        y += fm.lineSpacing();
    }
    layout.endLayout();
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
