#include "ui/label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace ui {

namespace {

// The lines `label` shows at `width` when it may use at most `maxLines` of them: explicit line
// breaks start lines of their own, and when the text is longer the last line gives up its end
// for "…". Height and painting both come from here, so they always agree.
QStringList clampedLines(const QLabel& label, int width, int maxLines)
{
    QStringList lines;
    bool cut = false;
    width = std::max(1, width);
    const QStringList paragraphs = label.text().split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size() && !cut; ++p) {
        const QString& paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, label.font());
        QTextOption option;
        // Long Latin words and links break too, so no line runs past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == maxLines) {
                cut = true;
                break;
            }
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            while (!shown.isEmpty() && shown.back().isSpace())
                shown.chop(1);
            lines << shown;
        }
        layout.endLayout();
        if (lines.size() == maxLines && p + 1 < paragraphs.size())
            cut = true;
    }
    if (cut && !lines.isEmpty()) {
        const QFontMetrics fm = label.fontMetrics();
        const QString ellipsis = QStringLiteral("…");
        QString last = lines.last().trimmed();
        if (fm.horizontalAdvance(last + ellipsis) > width) {
            last = fm.elidedText(last, Qt::ElideRight, std::max(0, width - fm.horizontalAdvance(ellipsis)));
            if (last.endsWith(ellipsis))
                last.chop(ellipsis.size());
        }
        lines.last() = last + ellipsis;
    }
    return lines;
}

} // namespace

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
    if (maxLines_ <= 0 || elided_)
        return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int lines = std::max(1, int(clampedLines(*this, width - m.left() - m.right(), maxLines_).size()));
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize Label::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    if (maxLines_ > 0 && !elided_)
        size.setHeight(heightForWidth(size.width()));
    if (elided_)
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 8));
    return size;
}

QSize Label::minimumSizeHint() const
{
    if (maxLines_ > 0 && !elided_) {
        // Any width down to a cut word; never taller than the line limit allows.
        const QMargins m = contentsMargins();
        return { fontMetrics().horizontalAdvance(QStringLiteral("……")) + m.left() + m.right(),
            fontMetrics().lineSpacing() + m.top() + m.bottom() };
    }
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
    if (maxLines_ > 0 && !elided_) {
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

QStringList Label::shownLines() const
{
    return clampedLines(*this, contentsRect().width(), maxLines_);
}

void Label::paintLines()
{
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const int step = fontMetrics().lineSpacing();
    const int flags = int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
    int y = area.top();
    for (const QString& line : clampedLines(*this, area.width(), maxLines_)) {
        painter.drawText(QRect(area.left(), y, area.width(), step), flags, line);
        y += step;
    }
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
