/*
 * Draws a fixed-width strip with a logo, a tagline and a column of rows, and turns mouse and key
 * input into one destinationSelected signal. Painting, hit testing and tooltips take their
 * geometry from logoRect, taglineBottom and destinationRect, so a row is hit where it is drawn.
 * The input handlers change the hovered, pressed and focused indexes and ask for a repaint, and
 * paintEvent reads them back. Choosing a row only emits the signal: the highlight moves when the
 * owner answers with setCurrentIndex.
 */
#include "shell/navigation_rail.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

constexpr int kLogoSize = 34;
constexpr int kTop = 16;
constexpr int kDestinationHeight = 64;
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 32;

QString tagline()
{
    return QStringLiteral("P2P 直连 · CRDT 用户裁决 · 多厂商 AI");
}

// The rail is too narrow for the tagline on one line, and wrapping it anywhere splits its
// phrases; each phrase gets a line of its own instead.
QString taglineLines()
{
    return tagline().split(QStringLiteral(" · ")).join(QLatin1Char('\n'));
}

} // namespace

NavigationRail::NavigationRail(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("NavigationRail"));
    setFixedWidth(railWidth);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the hover layer and
    // hand cursor would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

QSize NavigationRail::sizeHint() const
{
    return { railWidth, taglineBottom() + int(destinations_.size()) * kDestinationHeight + 16 };
}

void NavigationRail::setDestinations(const QList<Destination>& destinations)
{
    destinations_ = destinations;
    update();
}

// Moves the highlight without emitting destinationSelected, so the owner can call it from that
// signal's slot without a loop. The keyboard position moves along, and Up or Down continues from
// the new row. The index is not checked: one outside the list highlights no row.
void NavigationRail::setCurrentIndex(int index)
{
    if (index == current_)
        return;
    current_ = index;
    focused_ = index;
    update();
}

QRect NavigationRail::logoRect() const
{
    return { (width() - kLogoSize) / 2, kTop, kLogoSize, kLogoSize };
}

// Measures the wrapped tagline with the caption font and the width that paintEvent draws it in (96
// - 8 = 88), so the rows start below the text whatever the font. A text 48 high gives 16 + 34 + 6
// + 48 + 20 = 124: the first row then starts at y 124 and the second at 188.
int NavigationRail::taglineBottom() const
{
    const QFont font = ui::textFont(this->font(), ui::TextStyle::caption);
    const QRect text = QFontMetrics(font).boundingRect(
        QRect(0, 0, railWidth - 8, 400), Qt::AlignHCenter | Qt::TextWordWrap, taglineLines());
    return kTop + kLogoSize + 6 + text.height() + 20;
}

QRect NavigationRail::destinationRect(int index) const
{
    return { 0, taglineBottom() + index * kDestinationHeight, width(), kDestinationHeight };
}

int NavigationRail::destinationAt(QPoint pos) const
{
    for (int i = 0; i < destinations_.size(); ++i) {
        if (destinationRect(i).contains(pos))
            return i;
    }
    return -1;
}

void NavigationRail::paintEvent(QPaintEvent*)
{
    using namespace ui;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), color(ColorRole::surface));

    // The logo: the app's chat mark on a rounded primary tile.
    const QRectF logo = logoRect();
    QPainterPath tile;
    tile.addRoundedRect(logo, 10, 10);
    painter.fillPath(tile, color(ColorRole::primary));
    paintIcon(painter, Icon::chat, logo.adjusted(7, 7, -7, -7), color(ColorRole::onPrimary));

    const QFont caption = textFont(font(), TextStyle::caption);
    painter.setFont(caption);
    painter.setPen(color(ColorRole::textSecondary));
    painter.drawText(QRect(4, int(logo.bottom()) + 6, width() - 8, 200), Qt::AlignHCenter | Qt::TextWordWrap,
        taglineLines());

    QFont label = textFont(font(), TextStyle::caption);
    for (int i = 0; i < destinations_.size(); ++i) {
        const Destination& d = destinations_.at(i);
        const QRect area = destinationRect(i);
        const bool selected = i == current_;
        // The pill is centred: (96 - 56) / 2 = 20, so it spans x 20 to 76. Within a 64 high row it
        // takes 6 to 38, and the label below takes 42 to 60.
        const QRectF indicator(
            (width() - kIndicatorWidth) / 2.0, area.top() + 6, kIndicatorWidth, kIndicatorHeight);
        QPainterPath pill;
        pill.addRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
        if (selected)
            painter.fillPath(pill, color(ColorRole::primarySoft));
        const QColor layer = paint::stateLayer(hovered_ == i, pressed_ == i, color(ColorRole::textPrimary));
        if (layer.alpha() > 0)
            painter.fillPath(pill, layer);
        if (hasFocus() && focused_ == i && paint::showsFocusRing(this))
            paint::focusRing(painter, indicator, kIndicatorHeight / 2.0, color(ColorRole::surface));
        const QColor fg = selected ? color(ColorRole::primary) : color(ColorRole::textSecondary);
        const QRectF icon(indicator.center().x() - 10, indicator.center().y() - 10, 20, 20);
        paintIcon(painter, selected ? d.selectedIcon : d.icon, icon, fg);
        label.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        painter.setFont(label);
        painter.setPen(selected ? color(ColorRole::textPrimary) : color(ColorRole::textSecondary));
        painter.drawText(
            QRect(0, int(indicator.bottom()) + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop, d.label);
    }
}

void NavigationRail::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton ? destinationAt(event->position().toPoint()) : -1;
    update();
}

void NavigationRail::mouseReleaseEvent(QMouseEvent* event)
{
    // The press is cleared before the signal goes out, so a slot that runs at once finds no row
    // held down. Releasing on another row than the pressed one, or outside the rows, selects
    // nothing.
    const int pressed = pressed_;
    pressed_ = -1;
    update();
    if (pressed >= 0 && destinationAt(event->position().toPoint()) == pressed)
        Q_EMIT destinationSelected(pressed);
}

void NavigationRail::mouseMoveEvent(QMouseEvent* event)
{
    const int at = destinationAt(event->position().toPoint());
    if (at != hovered_) {
        hovered_ = at;
        setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void NavigationRail::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovered_ = -1;
    pressed_ = -1;
    update();
}

void NavigationRail::keyPressEvent(QKeyEvent* event)
{
    const int count = int(destinations_.size());
    switch (event->key()) {
    case Qt::Key_Up:
        // Adding count before the modulo keeps the result from going negative: with three rows, Up
        // from 0 gives (0 + 3 - 1) % 3 = 2. An empty list would make the modulo divide by zero.
        if (count > 0)
            focused_ = (focused_ + count - 1) % count;
        update();
        return;
    case Qt::Key_Down:
        if (count > 0)
            focused_ = (focused_ + 1) % count;
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (focused_ >= 0 && focused_ < count)
            Q_EMIT destinationSelected(focused_);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NavigationRail::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    ui::paint::noteFocusIn(this, event->reason());
    // Keyboard movement starts at the highlighted row each time; a position left by the arrow keys
    // without Enter is dropped.
    focused_ = current_;
    update();
}

void NavigationRail::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool NavigationRail::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // With a tagline bottom of 124 this covers y 49 to 103: the 20 taken off is the gap before
        // the first row, where no tooltip shows.
        const QRect taglineArea(0, logoRect().bottom(), width(), taglineBottom() - logoRect().bottom() - 20);
        if (taglineArea.contains(help->pos()))
            QToolTip::showText(help->globalPos(), tagline(), this, taglineArea);
        else if (logoRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Morrowick"), this, logoRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
