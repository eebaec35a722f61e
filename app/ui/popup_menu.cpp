/*
 * Shows a list of entries on a card placed by an anchor rectangle, as a modal layer without dim.
 * Opening builds the layer, stores the anchor in layer coordinates and only then calls the base
 * open(), because layoutPanel places the card from that rectangle. A click on an entry stores its
 * key, emits triggered and finishes with Accepted; choose() turns that sequence into an awaited
 * key or nullopt.
 */
#include "ui/popup_menu.h"

#include "ui/color_role.h"
#include "ui/double_click_guard.h"
#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ui {

namespace {

constexpr int kMargin = 8; // kept clear of the window's edges and of the anchor

// One row of the menu. It draws itself and takes focus under the pointer, so hover and arrow keys
// move the same highlight.
class MenuEntry : public QAbstractButton {
public:
    MenuEntry(const MenuItem& item, QWidget* parent)
        : QAbstractButton(parent)
        , item_(item)
    {
        setText(item.text);
        setEnabled(item.enabled);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFont(textFont(TextStyle::body));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Left padding 12, an 18 px icon with a 10 px gap if there is one, the text, then 20. With
        // an icon and 150 px of text that makes 210; with 60 px it would be 120, so the minimum of
        // 160 applies.
        const int w = 12 + (item_.icon ? 18 + 10 : 0) + fm.horizontalAdvance(text()) + 20;
        return { std::max(160, w), std::max(36, fm.height() + 14) };
    }

protected:
    bool event(QEvent* event) override
    {
        // A menu opened by the first press of a double click must not take the second.
        if (guard_.handle(event))
            return true;
        return QAbstractButton::event(event);
    }

    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        // The pointer and the keyboard share one highlight.
        if (isEnabled())
            setFocus(Qt::MouseFocusReason);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        update();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fg = color(item_.danger ? ColorRole::danger : ColorRole::textPrimary);
        if (!isEnabled())
            fg = withAlpha(fg, 0.4);
        if (isEnabled() && (hasFocus() || underMouse())) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(item_.danger ? withAlpha(color(ColorRole::danger), isDown() ? 0.16 : 0.1)
                                          : paint::stateLayer(true, isDown(), color(ColorRole::textPrimary)));
            // The highlight is inset, so neighbouring rows don't touch and the card's border stays
            // visible.
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 8, 8);
        }
        int x = 12;
        if (item_.icon) {
            const QColor iconColor
                = item_.danger ? fg : withAlpha(color(ColorRole::textSecondary), isEnabled() ? 1 : 0.4);
            paintIcon(painter, *item_.icon, QRectF(x, (height() - 18) / 2.0, 18, 18), iconColor);
            x += 18 + 10;
        }
        painter.setPen(fg);
        painter.setFont(font());
        painter.drawText(QRect(x, 0, width() - x - 12, height()),
            Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }

private:
    MenuItem item_;
    DoubleClickGuard guard_;
};

class MenuCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color(ColorRole::outline), 1));
        painter.setBrush(color(ColorRole::surface));
        // Half a pixel inwards centres the 1 px outline on whole pixels, so it stays sharp and
        // inside the widget.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::cardRadius, metrics::cardRadius);
    }
};

} // namespace

PopupMenu::PopupMenu(QWidget* context, const QList<MenuItem>& items)
    : ModalLayer(context)
{
    setObjectName(QStringLiteral("PopupMenu"));
    setDimmed(false);
    auto* card = new MenuCard;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (const MenuItem& item : items) {
        auto* entry = new MenuEntry(item, card);
        column->addWidget(entry);
        entries_.append(entry);
        // The key is copied into the lambda because `item` refers to the caller's list, which may
        // be gone by the click. The order matters: chosen_ is set before the signal, and triggered
        // comes before finish(), so choose() has its key when the wait ends.
        connect(entry, &QAbstractButton::clicked, this, [this, key = item.key] {
            chosen_ = key;
            Q_EMIT triggered(key);
            finish(Accepted);
        });
    }
    setPanel(card);
}

PopupMenu* PopupMenu::open(QWidget* anchor, const QList<MenuItem>& items)
{
    auto* menu = new PopupMenu(anchor, items);
    menu->anchorRect_ = QRect(menu->mapFromGlobal(anchor->mapToGlobal(QPoint(0, 0))), anchor->size());
    // Qualified because the static open() of this class hides the base function.
    menu->ModalLayer::open();
    return menu;
}

PopupMenu* PopupMenu::openAt(QWidget* context, QPoint globalPos, const QList<MenuItem>& items)
{
    auto* menu = new PopupMenu(context, items);
    // A 1 by 1 rectangle lets layoutPanel treat the point like any anchor.
    menu->anchorRect_ = QRect(menu->mapFromGlobal(globalPos), QSize(1, 1));
    menu->belowPoint_ = true;
    menu->ModalLayer::open();
    return menu;
}

// Takes the items by value, so the coroutine holds its own copy while it is suspended.
QCoro::Task<std::optional<QString>> PopupMenu::choose(QWidget* anchor, QList<MenuItem> items)
{
    PopupMenu* menu = open(anchor, items);
    // Shared with the lambda, so the key can be read after the wait even though the layer deletes
    // itself once finished.
    auto chosen = std::make_shared<QString>();
    connect(menu, &PopupMenu::triggered, menu, [chosen](const QString& key) { *chosen = key; });
    auto waiting = ModalLayer::waitFor(menu);
    const int result = co_await std::move(waiting);
    // Escape or a click outside ends with Rejected, which becomes nullopt.
    if (result != Accepted)
        co_return std::nullopt;
    co_return std::optional<QString>(*chosen);
}

void PopupMenu::layoutPanel()
{
    QWidget* card = panel();
    if (!card)
        return;
    // Before open() the layer has no size yet; it lays out again when placed on its host.
    if (width() <= 0 || height() <= 0)
        return;
    const QSize size = card->sizeHint();
    // QRect::right() is the last column inside, hence the + 1. An anchor at 500 with width 40 has
    // right() 539; a 160 px card then starts at 380 and also ends at 539.
    int x = belowPoint_ ? anchorRect_.left() : anchorRect_.right() - size.width() + 1;
    int y = anchorRect_.bottom() + 4;
    // Flips above the anchor when the card would pass the bottom margin. In a layer 600 high, a
    // 150 px card at y 533 would end at 683, past 592, so with an anchor top of 500 it moves to
    // 346.
    if (y + size.height() > height() - kMargin)
        y = anchorRect_.top() - 4 - size.height();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A card too large for the layer starts at the margin.
    x = std::clamp(x, kMargin, std::max(kMargin, width() - size.width() - kMargin));
    y = std::clamp(y, kMargin, std::max(kMargin, height() - size.height() - kMargin));
    // Starts 6 px higher and settles down as the menu is revealed.
    const int drop = int((1.0 - reveal()) * 6);
    card->setGeometry(x, y - drop, size.width(), size.height());
}

void PopupMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Only a focused entry of this menu is clicked. Right after opening the layer itself has
        // focus, so Enter goes on to the base class.
        if (auto* entry = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            entry && entries_.contains(entry)) {
            entry->click();
            event->accept();
            return;
        }
    }
    ModalLayer::keyPressEvent(event);
}

} // namespace ui
