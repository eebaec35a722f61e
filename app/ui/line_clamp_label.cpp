/*
 * Breaks a text into lines with QTextLayout and shows no more than maxLines_ of them. linesAt()
 * does the layout for a given width; the height, the clamp test and the painting go through it, so
 * they share the same breaks at the same width. Nothing is cached: each call lays out the current
 * text in the current font.
 */
#include "ui/line_clamp_label.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

namespace ui {

// A limit below 1 is raised to 1, so there is a line to measure and paint.
LineClampLabel::LineClampLabel(const QString& text, int maxLines, TextStyle style, ColorRole role, QWidget* parent)
    : Label(text, style, role, parent)
    , maxLines_(qMax(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList LineClampLabel::linesAt(int width, bool* clamped) const
{
    QStringList lines;
    if (clamped)
        *clamped = false;
    // heightForWidth() can pass zero or less once the margins are taken off.
    width = qMax(1, width);
    const QString full = text();
    // Explicit line breaks count as lines of their own.
    const QStringList paragraphs = full.split(QLatin1Char('\n'));
    // An empty paragraph still takes one line: "a\n\nb" gives three.
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs.at(p), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // A line that exists when the limit is already full proves that text is left over:
            // with maxLines_ at 3, the fourth createLine() ends the loop.
            if (lines.size() == maxLines_) {
                if (clamped)
                    *clamped = true;
                break;
            }
            lines << paragraphs.at(p).mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // The limit can also fill exactly at the end of a paragraph, where no extra line reveals
        // the overflow, so the remaining paragraphs are checked.
        if (lines.size() == maxLines_ && p + 1 < paragraphs.size()) {
            if (clamped)
                *clamped = true;
            break;
        }
        if (clamped && *clamped)
            break;
    }
    const bool cut = clamped ? *clamped : false;
    if (cut && !lines.isEmpty()) {
        // The last shown line gives up its end for the ellipsis.
        QString last = lines.last().trimmed() + QStringLiteral("…");
        while (last.size() > 1 && fontMetrics().horizontalAdvance(last) > width)
            last.remove(last.size() - 2, 1);
        lines.last() = last;
    }
    return lines;
}

bool LineClampLabel::isClamped() const
{
    bool clamped = false;
    linesAt(contentsRect().width(), &clamped);
    return clamped;
}

int LineClampLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int lines = qMax(1, int(linesAt(width - m.left() - m.right()).size()));
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize LineClampLabel::sizeHint() const
{
    // A text 1200 px wide asks for 480 px and the height of its wrapped lines there.
    const int width = qMin(fontMetrics().horizontalAdvance(text()) + 1, 480);
    return { width, heightForWidth(width) };
}

QSize LineClampLabel::minimumSizeHint() const
{
    return { fontMetrics().horizontalAdvance(QStringLiteral("……")), fontMetrics().lineSpacing() };
}

void LineClampLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    int y = area.top();
    // The same step as in heightForWidth(); another one would clip the last line or leave a gap.
    const int step = fontMetrics().lineSpacing();
    for (const QString& line : linesAt(area.width())) {
        painter.drawText(QRect(area.left(), y, area.width(), step), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += step;
    }
}

} // namespace ui
