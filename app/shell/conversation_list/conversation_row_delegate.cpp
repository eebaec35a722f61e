/*
 * Computes where the parts of a row lie and paints them. The static rectangle functions all start
 * from the item rectangle, and the view's hit tests call the same ones, so moving a part there
 * moves its click area too. paint() takes the row's data from model roles and the pressed, hovered
 * and focus state from the view. It fills the background layers first, then places content from
 * both ends with x growing from the left and right shrinking from the right, and the title gets
 * what remains between them.
 */
#include "shell/conversation_list/conversation_row_delegate.h"

#include "shell/conversation_list/conversation_list_model.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kMenuButton = 28;
constexpr int kPadding = 12;
constexpr int kCheckSize = 18;
constexpr int kPinSize = 14;

} // namespace

ConversationRowDelegate::ConversationRowDelegate(ConversationListView* view)
    : QStyledItemDelegate(view)
    , view_(view)
{
}

QRect ConversationRowDelegate::cardRect(const QRect& item)
{
    // The height comes from rowHeight, not from the item, so the strip added in multi-select does
    // not stretch the card. An item at 0,0 that is 280 wide gives a card at 8,2 of 264 by 44 in
    // both modes.
    return QRect(item.left() + sideInset, item.top() + 2, item.width() - 2 * sideInset, rowHeight - 4);
}

QRect ConversationRowDelegate::menuButtonRect(const QRect& item)
{
    const QRect card = cardRect(item);
    // QRect::right() is left + width - 1, hence the + 1. For the card at 8,2 of 264 by 44, right()
    // is 271 and the button starts at x 238 and y 10, leaving 6 pixels to its right and 8 above
    // and below.
    return QRect(card.right() - 6 - kMenuButton + 1, card.center().y() - kMenuButton / 2 + 1, kMenuButton,
        kMenuButton);
}

QRect ConversationRowDelegate::stripRect(const QRect& item, bool multiSelect)
{
    if (!multiSelect)
        return {};
    // Sits directly below the 48 pixels of the row proper, within the extra height that sizeHint()
    // adds, so it never overlaps the card.
    return QRect(item.left(), item.top() + rowHeight, item.width(), stripHeight);
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool multi = index.data(ConversationListModel::multiSelectRole).toBool();
    // 280 stands in while the option has no width yet. The height is 48, or 62 with the strip, and
    // must stay equal for all rows because the view uses uniform item sizes.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 280, rowHeight + (multi ? stripHeight : 0));
}

void ConversationRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    using namespace ui;
    // The painter is shared with the other rows, so the pen, font, brush and antialiasing set
    // below are undone by restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool open = index.data(ConversationListModel::openRole).toBool();
    const bool checked = index.data(ConversationListModel::checkedRole).toBool();
    const bool multi = index.data(ConversationListModel::multiSelectRole).toBool();
    const bool pinned = index.data(ConversationListModel::pinnedRole).toBool();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool pressed = view_->pressedRow() == index.row();
    const QRect card = cardRect(option.rect);

    QColor fill = Qt::transparent;
    // A ticked row shows the ticked fill even when it is also the open one; the edge bar below
    // follows the same order.
    if (checked)
        fill = color(ColorRole::primarySoft);
    else if (open)
        fill = withAlpha(color(ColorRole::primary), 0.14);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), metrics::buttonRadius, metrics::buttonRadius);
    if (fill.alpha() > 0)
        painter->fillPath(shape, fill);
    const QColor layer = paint::stateLayer(hovered, pressed, color(ColorRole::textPrimary));
    if (layer.alpha() > 0)
        painter->fillPath(shape, layer);
    if (open && !checked) {
        // A short bar at the left edge marks the open conversation in every palette.
        painter->fillRect(
            QRectF(card.left(), card.top() + 12, 3, card.height() - 24), color(ColorRole::primary));
    }
    if (view_->hasFocus() && view_->currentIndex() == index && paint::showsFocusRing(view_))
        paint::focusRing(*painter, QRectF(card), metrics::buttonRadius, color(ColorRole::background));

    // Left edge of the next item; the check box and then the pin each push it on by their size
    // plus a gap.
    int x = card.left() + kPadding;
    const int cy = card.center().y();
    if (multi) {
        const QRectF box(x, cy - kCheckSize / 2.0 + 0.5, kCheckSize, kCheckSize);
        if (checked) {
            QPainterPath p;
            p.addRoundedRect(box, 4, 4);
            painter->fillPath(p, color(ColorRole::primary));
            paintIcon(*painter, Icon::check, box.adjusted(2, 2, -2, -2), color(ColorRole::onPrimary));
        } else {
            // The box is inset by 0.8, half the pen width, so the stroke stays inside the same
            // square a ticked box fills.
            painter->setPen(QPen(color(ColorRole::primary), 1.6));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 4, 4);
        }
        x += kCheckSize + 10;
    }

    // Exclusive right limit for the time and title. In multi-select there is no menu button, so
    // they may reach up to the card's padding.
    int right = card.right() - kPadding + 1;
    if (!multi) {
        const QRect menu = menuButtonRect(option.rect);
        if (view_->menuHoveredRow() == index.row()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(menu));
            painter->fillPath(circle, paint::stateLayer(true, false, color(ColorRole::textPrimary)));
        }
        paintIcon(*painter, Icon::more, QRectF(menu).adjusted(5, 5, -5, -5), color(ColorRole::textSecondary));
        right = menu.left() - 4;
    }

    const QFont timeFont = textFont(view_->font(), TextStyle::caption);
    const QString time = index.data(ConversationListModel::timeLabelRole).toString();
    const QFontMetrics timeMetrics(timeFont);
    const int timeWidth = timeMetrics.horizontalAdvance(time);
    painter->setFont(timeFont);
    painter->setPen(color(ColorRole::textSecondary));
    painter->drawText(QRect(right - timeWidth, card.top(), timeWidth, card.height()),
        Qt::AlignVCenter | Qt::AlignRight, time);
    // The time takes its full width first and the title gives way. In a 280 wide item with the
    // menu button, right is 234; a 30 pixel time brings it to 196.
    right -= timeWidth + 8;

    if (pinned) {
        paintIcon(*painter, Icon::pinFilled, QRectF(x, cy - kPinSize / 2.0, kPinSize, kPinSize),
            color(ColorRole::primary));
        x += kPinSize + 6;
    }

    QFont titleFont = textFont(view_->font(), TextStyle::body);
    // Set before the metrics are made, so the title is elided by the width of the heavier font it
    // is drawn with.
    if (open)
        titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    // In that 280 wide item a pinned title runs from x 40 to 196, so it is cut at 156 pixels. The
    // lower bound of 0 covers a row too narrow to leave any room.
    const QString title = titleMetrics.elidedText(
        index.data(ConversationListModel::titleRole).toString(), Qt::ElideRight, std::max(0, right - x));
    painter->setFont(titleFont);
    painter->setPen(color(ColorRole::textPrimary));
    painter->drawText(
        QRect(x, card.top(), std::max(0, right - x), card.height()), Qt::AlignVCenter | Qt::AlignLeft, title);

    if (multi) {
        const QRect strip = stripRect(option.rect, true);
        // The line is stronger under a ticked row, and hovering its strip overrides both
        // strengths.
        QColor line = withAlpha(color(ColorRole::primary), checked ? 0.7 : 0.28);
        if (view_->stripHoveredRow() == index.row())
            line = withAlpha(color(ColorRole::primary), 0.9);
        painter->fillRect(QRectF(strip.left() + 16, strip.center().y(), strip.width() - 32, 2), line);
    }
    painter->restore();
}
