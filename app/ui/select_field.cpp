/*
 * Draws a drop-down field and runs its menu. A click starts openMenu(), a coroutine that offers
 * the items in a PopupMenu, waits for the answer and passes the picked index to choose(), which
 * makes it current and emits activated(). Throughout, current_ is either -1 or a valid index into
 * items_; the setters keep it so, and displayedText() relies on it.
 */
#include "ui/select_field.h"

#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/popup_menu.h"
#include "ui/text_style.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

namespace ui {

namespace {

constexpr int kPadding = 12;
constexpr int kChevron = 18;

} // namespace

SelectField::SelectField(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("SelectField"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(textFont(TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The returned task is dropped on purpose of the call: a QCoro task starts at once and runs on
    // without its handle.
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void SelectField::setItems(const QStringList& items)
{
    items_ = items;
    // The choice is kept by position, not by text: index 1 stays 1 even if another text now stands
    // there, while index 2 in a new list of two becomes -1.
    if (current_ >= items_.size())
        current_ = -1;
    updateGeometry();
    update();
}

void SelectField::setCurrentIndex(int index)
{
    // The items must be set first. On an empty list any index turns into -1 and is not remembered
    // for later.
    current_ = index >= 0 && index < items_.size() ? index : -1;
    setAccessibleName(displayedText());
    update();
}

void SelectField::setPlaceholder(const QString& text)
{
    placeholder_ = text;
    setAccessibleName(displayedText());
    update();
}

QString SelectField::displayedText() const
{
    return current_ >= 0 ? items_.at(current_) : placeholder_;
}

void SelectField::choose(int index)
{
    // Unlike setCurrentIndex(), an index out of range leaves the current choice alone and emits
    // nothing. That also covers a list that got shorter while its menu was open.
    if (index < 0 || index >= items_.size())
        return;
    setCurrentIndex(index);
    Q_EMIT activated(index);
}

QCoro::Task<void> SelectField::openMenu()
{
    if (menuOpen_ || items_.isEmpty())
        co_return;
    // The field may be destroyed while the menu is open. After the co_await no member may be
    // touched until this pointer has been tested.
    QPointer<SelectField> self(this);
    QList<MenuItem> entries;
    for (int i = 0; i < items_.size(); ++i) {
        // The key is the index written as text, so two items with the same wording stay distinct
        // and toInt() leads straight back to the item.
        MenuItem entry { QString::number(i), items_.at(i) };
        if (i == current_)
            entry.icon = Icon::check;
        entries.append(entry);
    }
    menuOpen_ = true;
    auto choosing = PopupMenu::choose(this, entries);
    const std::optional<QString> key = co_await std::move(choosing);
    if (!self)
        co_return;
    menuOpen_ = false;
    // No key means that nothing was picked, and the current choice stays.
    if (key)
        choose(key->toInt());
}

QSize SelectField::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = fm.horizontalAdvance(placeholder_);
    for (const QString& item : items_)
        widest = std::max(widest, fm.horizontalAdvance(item));
    // A widest text of 100 px gives 100 + 24 + 18 + 8 = 150 px. Texts count for at most 420 px,
    // and paintEvent() elides what does not fit.
    return { std::min(widest, 420) + 2 * kPadding + kChevron + 8, metrics::controlHeight };
}

QSize SelectField::minimumSizeHint() const
{
    return { 2 * kPadding + kChevron + 48, metrics::controlHeight };
}

void SelectField::wheelEvent(QWheelEvent* event)
{
    // The value changes only through the menu; the wheel scrolls the page under the pointer.
    event->ignore();
}

void SelectField::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void SelectField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const bool lit = hasFocus() || menuOpen_;
    QColor border = color(ColorRole::outline);
    qreal stroke = 1;
    if (lit) {
        border = color(ColorRole::primary);
        stroke = 2;
    } else if (enabled && underMouse()) {
        border = withAlpha(color(ColorRole::textSecondary), 0.55);
    }
    // The same fill as a text field, so choices and fields line up in one form.
    const QColor fill
        = color(color(ColorRole::surface).lightness() < 128 ? ColorRole::background : ColorRole::surface);
    // A pen paints half its width to either side of the path, so the frame is inset by half the
    // stroke; otherwise the widget's edge would clip it. The corner radius shrinks by the same
    // amount to keep the outer curve the same for both strokes.
    const QRectF area = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.setPen(QPen(border, stroke));
    painter.setBrush(enabled ? fill : withAlpha(color(ColorRole::outline), 0.35));
    painter.drawRoundedRect(area, metrics::fieldRadius - stroke / 2, metrics::fieldRadius - stroke / 2);

    const QRectF chevron(width() - kPadding - kChevron + 4, (height() - kChevron) / 2.0, kChevron, kChevron);
    paintIcon(
        painter, menuOpen_ ? Icon::chevronUp : Icon::chevronDown, chevron, color(ColorRole::textSecondary));

    // At 200 px width the chevron starts at 174 and the text runs from 12 to 170, which leaves 4
    // px between them.
    const QRect textRect(kPadding, 0, int(chevron.left()) - kPadding - 4, height());
    const bool hint = current_ < 0;
    painter.setPen(color(hint || !enabled ? ColorRole::textSecondary : ColorRole::textPrimary));
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(displayedText(), Qt::ElideRight, textRect.width()));
}

} // namespace ui
