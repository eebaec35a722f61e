/*
 * Draws and sizes a push button whose colours follow its kind at paint time, with an optional
 * leading icon that gives way to a spinner while the button is busy. Events pass the double-click
 * guard first and reach QAbstractButton only if it lets them through. Size hint, whole-text check
 * and painting each work out the room for icon and text on their own, so a change to one must be
 * made in the others. Going busy saves the enabled state, disables the button and, with animations
 * on, starts the timer that turns the spinner.
 */
#include "ui/button.h"

#include "ui/animations.h"
#include "ui/kit_paint.h"
#include "ui/spinner.h"
#include "ui/text_style.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QTimer>

namespace ui {

namespace {
constexpr int kGap = 8;

int padding(Button::Size size)
{
    return size == Button::Size::small ? 12 : 16;
}
} // namespace

// The timer made in the initialiser list sends its child event through event() at once, so guard_
// has to stay declared before spin_ to exist by then.
Button::Button(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , kind_(kind)
    , spin_(new QTimer(this))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    QFont f = textFont(TextStyle::body);
    f.setWeight(QFont::Medium);
    setFont(f);
    // Each 16 ms step turns the arc by 8 degrees: 45 steps, about 720 ms, for a full turn, where
    // 352 + 8 wraps to 0.
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void Button::setKind(Kind kind)
{
    kind_ = kind;
    update();
}

void Button::setSize(Size size)
{
    size_ = size;
    QFont f = textFont(size == Size::small ? TextStyle::bodySmall : TextStyle::body);
    f.setWeight(QFont::Medium);
    setFont(f);
    updateGeometry();
    update();
}

void Button::setIcon(Icon icon)
{
    icon_ = icon;
    updateGeometry();
    update();
}

void Button::clearIcon()
{
    icon_.reset();
    updateGeometry();
    update();
}

void Button::setBusy(bool busy)
{
    // Without this a repeated setBusy(true) would save the button's own disabled state in
    // enabledBeforeBusy_, and the button would stay disabled once the busy time is over.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy) {
        enabledBeforeBusy_ = isEnabled();
        setEnabled(false);
        if (Animations::enabled())
            spin_->start();
    } else {
        spin_->stop();
        setEnabled(enabledBeforeBusy_);
        // The second press of a double click whose first press started the action is no new
        // press, however soon the action was over.
        guard_.arm();
    }
    // A button without an icon grows by the spinner's room while busy and shrinks back afterwards.
    updateGeometry();
    update();
}

// Fixed tint and tint role exclude each other: the later call wins. An invalid colour here clears
// both and brings back the kind's own text colour.
void Button::setTint(const QColor& tint)
{
    tint_ = tint;
    tintRole_.reset();
    update();
}

void Button::setTintRole(ColorRole role)
{
    tintRole_ = role;
    tint_ = QColor();
    update();
}

QSize Button::sizeHint() const
{
    const QFontMetrics fm(font());
    const int iconSize = size_ == Size::small ? 16 : metrics::iconSize;
    int width = 2 * padding(size_);
    const bool hasIcon = icon_ || busy_;
    if (hasIcon)
        width += iconSize;
    if (!text().isEmpty())
        width += fm.horizontalAdvance(text()) + (hasIcon ? kGap : 0);
    const int base = size_ == Size::small ? metrics::smallControlHeight : metrics::controlHeight;
    const int height = std::max(base, fm.height() + (size_ == Size::small ? 8 : 12));
    // Small size, no icon, 20 px of text: 24 + 20 = 44, raised to 64. Without text the height is
    // the lower bound instead, so an icon-only button asks to be at least as wide as tall.
    return { std::max(width, text().isEmpty() ? height : 64), height };
}

bool Button::showsWholeText() const
{
    if (text().isEmpty())
        return true;
    // The same room as painting gives the text.
    const int iconSize = size_ == Size::small ? 16 : metrics::iconSize;
    const bool hasIcon = icon_ || busy_;
    // One padding in all, since a full button is painted with half of it at each side. Small with
    // an icon: 16 + 8 + 12 = 36, so a width of 100 holds up to 64 px of text.
    const int used = (hasIcon ? iconSize + kGap : 0) + padding(size_);
    return QFontMetrics(font()).horizontalAdvance(text()) <= width() - used;
}

QSize Button::minimumSizeHint() const
{
    return sizeHint();
}

void Button::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void Button::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const qreal radius = metrics::buttonRadius;
    const bool enabled = isEnabled();
    const bool hovered = enabled && underMouse();
    const bool pressed = enabled && isDown();

    QColor fill = Qt::transparent;
    QColor fg;
    QColor border = Qt::transparent;
    switch (kind_) {
    case Kind::filled:
        fill = color(ColorRole::primary);
        fg = color(ColorRole::onPrimary);
        break;
    case Kind::danger:
        fill = color(ColorRole::danger);
        fg = color(ColorRole::onDanger);
        break;
    case Kind::tonal:
        fill = color(ColorRole::primarySoft);
        fg = color(ColorRole::primary);
        break;
    case Kind::outlined:
        fg = color(ColorRole::textPrimary);
        border = color(ColorRole::outline);
        break;
    case Kind::text:
        fg = color(ColorRole::primary);
        break;
    }
    const bool solid = kind_ == Kind::filled || kind_ == Kind::danger;
    if (tint_.isValid() && !solid)
        fg = tint_;
    else if (tintRole_ && !solid)
        fg = color(*tintRole_);
    // Being busy disables the button too, so busy_ is checked to keep the greyed look off it and
    // leave spinner and text in full colour.
    if (!enabled && !busy_) {
        if (solid) {
            fill = color(ColorRole::outline);
            fg = color(ColorRole::textSecondary);
        } else {
            fg = withAlpha(fg, 0.45);
        }
    } else if (!enabled && busy_) {
        fill = withAlpha(fill, 0.7);
    }
    if (border.alpha() > 0 && hovered)
        border = withAlpha(color(ColorRole::textSecondary), 0.6);

    painter.setPen(Qt::NoPen);
    if (fill.alpha() > 0) {
        painter.setBrush(fill);
        painter.drawRoundedRect(area, radius, radius);
    }
    const QColor layer
        = paint::stateLayer(hovered, pressed, solid ? fg : (kind_ == Kind::outlined ? fg : fg));
    if (layer.alpha() > 0) {
        painter.setBrush(layer);
        painter.drawRoundedRect(area, radius, radius);
    }
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path: half a pixel inwards puts the 1 px line wholly inside the
        // widget.
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }

    const QFontMetrics fm(font());
    const int iconSize = size_ == Size::small ? 16 : metrics::iconSize;
    const bool hasIcon = icon_ || busy_;
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int contentWidth = (hasIcon ? iconSize : 0) + (hasIcon && textWidth ? kGap : 0) + textWidth;
    // Content too wide to centre starts at half the padding, so the text is cut at its right end.
    // Small, 60 px wide, 70 px of text: (60 - 70) / 2 = -5 becomes 6, leaving 48 px for the elided
    // text.
    qreal x = std::max<qreal>(padding(size_) / 2.0, (area.width() - contentWidth) / 2.0);
    if (hasIcon) {
        const QRectF iconRect(x, (area.height() - iconSize) / 2.0, iconSize, iconSize);
        // busy_ goes first because icon_ may be empty then; when not busy, hasIcon proves that it
        // is set.
        if (busy_)
            Spinner::paintArc(painter, iconRect.adjusted(1, 1, -1, -1), angle_, fg);
        else
            paintIcon(painter, *icon_, iconRect, fg);
        x += iconSize + (textWidth ? kGap : 0);
    }
    if (textWidth) {
        painter.setPen(fg);
        painter.setFont(font());
        const QRectF textRect(x, 0, area.width() - x - padding(size_) / 2.0, area.height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            fm.elidedText(text(), Qt::ElideRight, int(textRect.width())));
    }
    if (paint::showsFocusRing(this))
        paint::focusRing(painter, area, radius, solid ? color(ColorRole::surface) : Qt::transparent);
}

bool Button::event(QEvent* event)
{
    if (guard_.handle(event))
        return true;
    return QAbstractButton::event(event);
}

} // namespace ui
