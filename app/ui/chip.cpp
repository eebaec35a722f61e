/*
 * Draws a pill-shaped chip that, by its kind, is a passive tag or a button, two of the kinds being
 * checkable. The width comes from the label plus whatever mark and swatch go before it, and
 * painting lays these out from left to right with the same sizes, so the two must change together.
 * Compact form leaves out label and swatch and centres the icon alone. Events go through the
 * double-click guard before QAbstractButton handles them.
 */
#include "ui/chip.h"

#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>

namespace ui {

namespace {
int heightOf(Chip::Kind kind)
{
    return kind == Chip::Kind::tag ? 24 : 32;
}
int iconSizeOf(Chip::Kind kind)
{
    return kind == Chip::Kind::tag ? 14 : 16;
}
constexpr int kSwatchSize = 12;
} // namespace

Chip::Chip(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , kind_(kind)
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (kind == Kind::tag) {
        setFocusPolicy(Qt::NoFocus);
        // Mouse events pass through a tag to the widget beneath, so a tag does not block clicks on
        // what it lies on.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(textFont(TextStyle::caption));
    } else {
        setCheckable(kind == Kind::filter || kind == Kind::toggle);
        // A checked filter chip shows a check mark before its label and grows by its width, so
        // its layout must ask again whenever the state flips.
        connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        QFont f = textFont(TextStyle::bodySmall);
        f.setWeight(QFont::Medium);
        setFont(f);
    }
}

void Chip::setIcon(Icon icon)
{
    icon_ = icon;
    updateGeometry();
    update();
}

// No colour does not mean no swatch: the dot is still shown, filled with a gradient.
void Chip::setSwatch(std::optional<QColor> color)
{
    swatch_ = true;
    swatchColor_ = color;
    updateGeometry();
    update();
}

void Chip::setCompact(bool compact)
{
    if (compact == compact_)
        return;
    compact_ = compact;
    // The compact form hides the label, so the tool tip takes it over; leaving that form empties
    // the tool tip again, including one set from elsewhere.
    setToolTip(isCompact() ? text() : QString());
    // Keeps the label available to screen readers, without replacing a name that was set on
    // purpose.
    if (accessibleName().isEmpty())
        setAccessibleName(text());
    updateGeometry();
    update();
}

int Chip::fullWidth() const
{
    const QFontMetrics fm(font());
    const int pad = kind_ == Kind::tag ? 8 : 12;
    int w = 2 * pad + fm.horizontalAdvance(text());
    // Icon and check mark share one place and are counted once. A filter chip with a 40 px label
    // asks for 24 + 40 = 64, and for 64 + 16 + 6 = 86 when checked; one with its own icon has 86
    // in both states.
    const bool mark = icon_ || (kind_ == Kind::filter && isChecked());
    if (mark)
        w += iconSizeOf(kind_) + 6;
    if (swatch_)
        w += kSwatchSize + 6;
    return w;
}

bool Chip::showsWholeText() const
{
    // A compact chip counts as whole because it shows no label that could be cut.
    return isCompact() || text().isEmpty() || width() >= fullWidth();
}

QSize Chip::sizeHint() const
{
    const QFontMetrics fm(font());
    // The kind's height is a minimum that a large font can exceed: a 30 px line makes a chip of 38
    // instead of 32.
    const int h = std::max(heightOf(kind_), fm.height() + 8);
    if (isCompact())
        return { h + 8, h };
    return { fullWidth(), h };
}

void Chip::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards keeps the 1 px border inside the widget, and half the height as radius
    // makes the ends round: 32 px high gives 31 / 2 = 15.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = area.height() / 2.0;
    const bool checked = (kind_ == Kind::filter || kind_ == Kind::toggle) && isChecked();
    QColor fill = Qt::transparent;
    QColor border = color(ColorRole::outline);
    QColor fg = color(kind_ == Kind::toggle ? ColorRole::textSecondary : ColorRole::textPrimary);
    if (kind_ == Kind::tag) {
        fill = color(ColorRole::primarySoft);
        border = Qt::transparent;
        fg = color(ColorRole::primary);
    } else if (checked) {
        fill = color(ColorRole::primarySoft);
        border = color(ColorRole::primary);
        fg = color(ColorRole::primary);
    }
    if (!isEnabled())
        fg = withAlpha(fg, 0.45);
    painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
    if (kind_ != Kind::tag && isEnabled()) {
        const QColor layer = paint::stateLayer(underMouse(), isDown(), fg);
        if (layer.alpha()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(area, radius, radius);
        }
    }
    const int pad = kind_ == Kind::tag ? 8 : 12;
    qreal x = pad;
    const int iconSize = iconSizeOf(kind_);
    // Dereferences icon_ unchecked, so isCompact() must hold only while an icon is set. The icon
    // is not swapped for a check mark here; a checked chip shows by its colours alone.
    if (isCompact()) {
        paintIcon(painter, *icon_,
            QRectF((width() - iconSize) / 2.0, (height() - iconSize) / 2.0, iconSize, iconSize), fg);
        if (paint::showsFocusRing(this))
            paint::focusRing(painter, QRectF(rect()), radius, Qt::transparent);
        return;
    }
    // The check takes the place of a filter chip's own icon, while a toggle keeps its icon and
    // shows its state by colour.
    const std::optional<Icon> mark
        = checked && kind_ != Kind::toggle ? std::optional<Icon>(Icon::check) : icon_;
    if (mark) {
        // The mark starts 2 px into the padding and x moves on by 4 px more than its size, which
        // leaves 6 px before the label: from 12, a 16 px icon covers 10 to 26 and the label starts
        // at 32.
        paintIcon(painter, *mark, QRectF(x - 2, (height() - iconSize) / 2.0, iconSize, iconSize), fg);
        x += iconSize + 4;
    }
    if (swatch_) {
        const QRectF dot(x, (height() - kSwatchSize) / 2.0, kSwatchSize, kSwatchSize);
        if (swatchColor_) {
            painter.setBrush(*swatchColor_);
        } else {
            QLinearGradient gradient(dot.topLeft(), dot.bottomRight());
            // The palette's own blues, from the surface of the sea to its depth.
            gradient.setColorAt(0.0, QColor(0x7D, 0xD3, 0xFC));
            gradient.setColorAt(1.0, QColor(0x1E, 0x3A, 0x8A));
            painter.setBrush(gradient);
        }
        // A hairline keeps a pale sample visible on a pale chip.
        painter.setPen(QPen(withAlpha(color(ColorRole::textPrimary), 0.18), 1));
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        x += kSwatchSize + 6;
    }
    painter.setPen(fg);
    painter.setFont(font());
    // The 2 px extra are slack against clipping the last letter. In the checked chip of 86 px
    // above, 86 - 32 - 12 + 2 = 44 px are there for a 40 px label.
    painter.drawText(QRectF(x, 0, width() - x - pad + 2, height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (paint::showsFocusRing(this))
        paint::focusRing(painter, QRectF(rect()), radius, Qt::transparent);
}

bool Chip::event(QEvent* event)
{
    if (guard_.handle(event))
        return true;
    return QAbstractButton::event(event);
}

} // namespace ui
