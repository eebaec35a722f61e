#include "ui/label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr QChar kWordJoiner(0x2060);
// A phrase keeps its groups whole up to this width; a wider group breaks anywhere like prose.
constexpr int kWidestGroup = 240;

bool isIdeograph(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
        || (u >= 0x3040 && u <= 0x30FF) || (u >= 0xAC00 && u <= 0xD7AF);
}

// Running text (a sentence with its punctuation, or anything long) breaks between any two CJK
// characters, as Chinese is set. A phrase (a row title, a field label, "分钟一次") reads as
// one unit: it breaks only at spaces and brackets, never inside a run of characters.
bool isPhrase(const QString& text)
{
    static const QString sentenceMarks = QStringLiteral("，。；！？、：,;!?\n");
    if (text.size() > 24)
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return sentenceMarks.contains(c); });
}

// The longest run of CJK characters a phrase keeps on one line: a word or two ("分钟一次",
// "用户消息字体"). A longer run is a sentence of its own and breaks between characters.
constexpr int kLongestGroup = 6;

// `text` with a word joiner between neighbouring CJK characters of every short run, so the
// line breaker keeps each such run together.
QString joinGroups(const QString& text)
{
    QString joined;
    joined.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isIdeograph(text.at(i))) {
            joined += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isIdeograph(text.at(end)))
            ++end;
        // A longer run may break inside, but never leaves one character alone at either end
        // ("已配对设备与同" above "步").
        const bool keep = end - i <= kLongestGroup;
        for (qsizetype k = i; k < end; ++k) {
            if (k > i && (keep || k == i + 1 || k == end - 1))
                joined += kWordJoiner;
            joined += text.at(k);
        }
        i = end;
    }
    return joined;
}

// The lines `label` shows at `width` when it may use at most `maxLines` of them (0: no limit):
// explicit line breaks start lines of their own, a phrase breaks only between its groups,
// and when the text is longer the last line gives up its end for "…". Height and painting
// both come from here, so they always agree.
QStringList wrappedLines(const QLabel& label, int width, int maxLines, bool* brokeAGroup = nullptr)
{
    QStringList lines;
    bool cut = false;
    width = std::max(1, width);
    const bool phrase = isPhrase(label.text());
    const QStringList paragraphs = label.text().split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size() && !cut; ++p) {
        const QString paragraph = phrase ? joinGroups(paragraphs.at(p)) : paragraphs.at(p);
        QTextLayout layout(paragraph, label.font());
        QTextOption option;
        // A group or a long Latin word or link wider than the line still breaks, so no line
        // runs past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (maxLines > 0 && lines.size() == maxLines) {
                cut = true;
                break;
            }
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            // A line that ends on a joiner had to cut a group: the width was too small for it.
            const qsizetype end = line.textStart() + line.textLength();
            if (brokeAGroup && end < paragraph.size() && end > 0
                && (paragraph.at(end) == kWordJoiner || paragraph.at(end - 1) == kWordJoiner))
                *brokeAGroup = true;
            shown.remove(kWordJoiner);
            while (!shown.isEmpty() && shown.back().isSpace())
                shown.chop(1);
            lines << shown;
        }
        layout.endLayout();
        if (maxLines > 0 && lines.size() == maxLines && p + 1 < paragraphs.size())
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

bool isCjkMark(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
}

// The widest run of CJK characters (with the brackets and marks that hold on to them) that a
// phrase keeps together, so a layout never squeezes it into a broken word. Latin words break
// as before: a long file name or id may wrap anywhere rather than widen the pane.
int widestGroup(const QLabel& label)
{
    const QFontMetricsF fm(label.font());
    int widest = 0;
    QString group;
    auto close = [&] {
        // Rounded up with a pixel to spare: the line breaker measures in fractions.
        widest = std::max(widest, int(std::ceil(fm.horizontalAdvance(group))) + 1);
        group.clear();
    };
    static const QString opening = QStringLiteral("（「『《〈【〔“‘");
    int ideographs = 0;
    // Spaces before the first group stand on its line too.
    const QString text = label.text();
    qsizetype lead = 0;
    while (lead < text.size() && text.at(lead).isSpace())
        ++lead;
    group = text.left(lead);
    auto closeGroup = [&] {
        // A long run breaks between its characters: it asks for no more than two of them.
        if (ideographs > kLongestGroup)
            group = group.left(2);
        close();
        ideographs = 0;
    };
    for (const QChar c : QStringView(text).mid(lead)) {
        // A line may break before an opening bracket and between groups, never inside a short
        // run or before a closing mark.
        if (opening.contains(c)) {
            closeGroup();
            group += c;
        } else if (isIdeograph(c)) {
            group += c;
            ++ideographs;
        } else if (isCjkMark(c) && c != QChar(0x3000)) {
            group += c;
        } else {
            closeGroup();
        }
    }
    closeGroup();
    return std::min(widest, kWidestGroup);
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

void Label::setElided(bool elided, Qt::TextElideMode mode)
{
    elided_ = elided;
    elideMode_ = mode;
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

bool Label::wrapsItself() const
{
    // Selectable text keeps QLabel's own drawing, which shows the selection.
    return wordWrap() && !elided_
        && !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
}

int Label::heightForWidth(int width) const
{
    if (!wrapsItself())
        return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int lines = std::max(1, int(wrappedLines(*this, width - m.left() - m.right(), maxLines_).size()));
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize Label::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    // A phrase would rather stand on one line: it asks for its whole width, and wraps only when
    // the layout has less.
    if (wrapsItself() && maxLines_ == 0 && isPhrase(text()) && !text().contains(QLatin1Char('\n'))) {
        const QMargins m = contentsMargins();
        size.setWidth(
            int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1 + m.left() + m.right());
    }
    if (wrapsItself())
        size.setHeight(heightForWidth(size.width()));
    if (elided_)
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 8));
    return size;
}

QSize Label::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    if (wrapsItself()) {
        // A phrase as narrow as its widest group, running text down to a cut word; never taller
        // than one line, as the height follows the width given.
        int width = fontMetrics().horizontalAdvance(QStringLiteral("……"));
        if (maxLines_ == 0 && isPhrase(text()))
            width = std::max(width, widestGroup(*this));
        return { width + m.left() + m.right(), fontMetrics().lineSpacing() + m.top() + m.bottom() };
    }
    if (elided_)
        return { fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2,
            QLabel::minimumSizeHint().height() };
    return QLabel::minimumSizeHint();
}

bool Label::event(QEvent* event)
{
    // A cut text tells the rest on hover, unless the label has a tooltip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isCut()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

bool Label::isCut() const
{
    const int width = contentsRect().width();
    if (elided_)
        return fontMetrics().horizontalAdvance(text()) > width;
    if (!wordWrap())
        return std::ranges::any_of(text().split(QLatin1Char('\n')),
            [&](const QString& line) { return fontMetrics().horizontalAdvance(line) > width; });
    if (maxLines_ == 0)
        return false;
    const QStringList lines = shownLines();
    return !lines.isEmpty() && lines.last().endsWith(QStringLiteral("…"))
        && !text().endsWith(QStringLiteral("…"));
}

void Label::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void Label::paintEvent(QPaintEvent* event)
{
    if (wrapsItself()) {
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
    const QString shown = fontMetrics().elidedText(text(), elideMode_, area.width());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

bool Label::breaksAWord() const
{
    if (!wrapsItself())
        return false;
    bool broke = false;
    wrappedLines(*this, contentsRect().width(), maxLines_, &broke);
    return broke;
}

QStringList Label::shownLines() const
{
    const int width = contentsRect().width();
    if (elided_)
        return { fontMetrics().elidedText(text(), elideMode_, width) };
    if (!wordWrap())
        return text().split(QLatin1Char('\n'));
    return wrappedLines(*this, width, maxLines_);
}

void Label::paintLines()
{
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const int step = fontMetrics().lineSpacing();
    const QStringList lines = wrappedLines(*this, area.width(), maxLines_);
    const int total = int(lines.size()) * step;
    int y = area.top();
    // A clamped label is laid out as tall as its lines; one given more room keeps them at the top.
    if (maxLines_ == 0 && (alignment() & Qt::AlignVCenter))
        y += std::max(0, (area.height() - total) / 2);
    else if (maxLines_ == 0 && (alignment() & Qt::AlignBottom))
        y += std::max(0, area.height() - total);
    const int flags = int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), step), flags, line);
        y += step;
    }
}

void Label::restyle()
{
    // Text in the danger role takes its deeper shade, which reads on light surfaces and tints.
    const QColor c
        = fixed_.isValid() ? fixed_ : color(role_ == ColorRole::danger ? ColorRole::dangerText : role_);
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
