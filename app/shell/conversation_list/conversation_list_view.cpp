/*
 * Turns mouse, key and long-press input on the model's rows into signals. hitAt() maps a viewport
 * point to a row and a part of it with the rectangles the delegate computes, so painting and
 * clicking share one geometry. A left press stores its hit in press_, and the release emits a
 * signal only if it lands on the same row and part and no long press fired in between. The pressed
 * and hovered rows are kept here, -1 meaning none; the delegate reads them back while painting, so
 * a change to them has to repaint the viewport.
 */
#include "shell/conversation_list/conversation_list_view.h"

#include "shell/conversation_list/conversation_list_model.h"
#include "shell/conversation_list/conversation_row_delegate.h"
#include "ui/kit_paint.h"
#include "ui/long_press.h"
#include "ui/scroll_bars.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

ConversationListView::ConversationListView(ConversationListModel* model, QWidget* parent)
    : QListView(parent)
    , model_(model)
{
    setObjectName(QStringLiteral("ConversationListView"));
    setModel(model);
    setItemDelegate(new ConversationRowDelegate(this));
    // Lets the view measure one row and use that size for all. This holds because the height
    // depends only on the multi-select flag, which the model reports alike for every row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    ui::styleScrollBars(this);
    // Right press, held press and the menu key all tick a row, wherever on it they land.
    ui::LongPress::install(viewport(), [this](QPoint globalPos) {
        const Hit hit = hitAt(viewport()->mapFromGlobal(globalPos));
        // Releasing the button after a held press would otherwise count as a click on the same
        // row. mouseReleaseEvent() drops the release while this is set, and the next press clears
        // it.
        longPressFired_ = true;
        setPressed(-1);
        if (hit.row >= 0 && hit.part != Part::strip)
            Q_EMIT longPressed(hit.row);
    });
}

bool ConversationListView::multiSelect() const
{
    // The flag is the same in every row, so row 0 speaks for the whole list; an empty list counts
    // as not in multi-select.
    return model_->rowCount() > 0 && model_->index(0).data(ConversationListModel::multiSelectRole).toBool();
}

QRect ConversationListView::menuButtonRect(int row) const
{
    // An empty rectangle contains no point, so hitAt() cannot report a menu button in multi-select
    // mode, where none is painted.
    if (row < 0 || multiSelect())
        return {};
    return ConversationRowDelegate::menuButtonRect(visualRect(model_->index(row)));
}

QRect ConversationListView::stripRect(int row) const
{
    if (row < 0)
        return {};
    return ConversationRowDelegate::stripRect(visualRect(model_->index(row)), multiSelect());
}

ConversationListView::Hit ConversationListView::hitAt(QPoint pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    const int row = index.row();
    // The strip exists only in multi-select mode and the menu button only outside it, so the order
    // of these two tests does not matter. Whatever is left of the item, margins around the card
    // included, counts as the row.
    if (stripRect(row).contains(pos))
        return { row, Part::strip };
    if (menuButtonRect(row).contains(pos))
        return { row, Part::menu };
    return { row, Part::row };
}

void ConversationListView::setHover(int menuRow, int stripRow)
{
    if (menuRow == menuHovered_ && stripRow == stripHovered_)
        return;
    menuHovered_ = menuRow;
    stripHovered_ = stripRow;
    viewport()->setCursor(stripRow >= 0 || menuRow >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

void ConversationListView::setPressed(int row)
{
    if (row == pressedRow_)
        return;
    pressedRow_ = row;
    viewport()->update();
}

void ConversationListView::mousePressEvent(QMouseEvent* event)
{
    longPressFired_ = false;
    // Cleared for every button, so after a press other than the left one the release finds row -1
    // and emits nothing.
    press_ = {};
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    press_ = hitAt(event->position().toPoint());
    if (press_.row >= 0) {
        setCurrentIndex(model_->index(press_.row));
        // Only the row's body gets the pressed look; a press on the menu button or strip is still
        // remembered in press_ for the release.
        setPressed(press_.part == Part::row ? press_.row : -1);
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ConversationListView::mouseReleaseEvent(QMouseEvent* event)
{
    setPressed(-1);
    const Hit press = press_;
    press_ = {};
    if (event->button() != Qt::LeftButton || longPressFired_ || press.row < 0)
        return;
    const Hit hit = hitAt(event->position().toPoint());
    // A press on row 3's menu button released over row 3's title, or over row 4, does nothing.
    if (hit.row != press.row || hit.part != press.part)
        return;
    switch (hit.part) {
    case Part::row:
        Q_EMIT rowClicked(hit.row);
        break;
    case Part::menu: {
        const QRect button = menuButtonRect(hit.row);
        Q_EMIT menuRequested(hit.row, viewport()->mapToGlobal(button.bottomLeft()));
        break;
    }
    case Part::strip:
        Q_EMIT stripClicked(hit.row);
        break;
    case Part::none:
        break;
    }
}

void ConversationListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click is two clicks; the second press starts like the first.
    mousePressEvent(event);
}

void ConversationListView::mouseMoveEvent(QMouseEvent* event)
{
    const Hit hit = hitAt(event->position().toPoint());
    setHover(hit.part == Part::menu ? hit.row : -1, hit.part == Part::strip ? hit.row : -1);
    // Leaving the row drops only the pressed look. press_ stays, so coming back and releasing on
    // the same part still clicks.
    if (pressedRow_ >= 0 && hit.row != pressedRow_)
        setPressed(-1);
    event->accept();
}

void ConversationListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    setHover(-1, -1);
    setPressed(-1);
}

void ConversationListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    ui::paint::noteFocusIn(this, event->reason());
    // The keys act on the current row, so a list that gains focus without one starts at its first
    // row.
    if (!currentIndex().isValid() && model_->rowCount() > 0)
        setCurrentIndex(model_->index(0));
}

void ConversationListView::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row >= 0)
            Q_EMIT rowClicked(row);
        event->accept();
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            // Multi-select has no menu button to anchor the menu to, so the key is consumed
            // without a signal. F10 without Shift goes on to the base class.
            if (row >= 0 && !multiSelect()) {
                const QRect button = menuButtonRect(row);
                Q_EMIT menuRequested(row, viewport()->mapToGlobal(button.bottomLeft()));
            }
            event->accept();
            return;
        }
        break;
    case Qt::Key_Menu:
        // Works in both modes, unlike Shift+F10, since it needs no button position.
        if (row >= 0)
            Q_EMIT longPressed(row);
        event->accept();
        return;
    default:
        break;
    }
    QListView::keyPressEvent(event);
    // Keyboard moves show the focus ring.
    ui::paint::noteFocusIn(this, Qt::TabFocusReason);
}

bool ConversationListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        if (hit.part == Part::menu)
            QToolTip::showText(
                help->globalPos(), QStringLiteral("会话操作"), viewport(), menuButtonRect(hit.row));
        else if (hit.part == Part::row)
            QToolTip::showText(help->globalPos(), model_->index(hit.row).data(Qt::ToolTipRole).toString(),
                viewport(), visualRect(model_->index(hit.row)));
        else
            QToolTip::hideText();
        // Handled here in full, so the base class does not also show the row's own tooltip over
        // the menu button.
        return true;
    }
    return QListView::viewportEvent(event);
}
