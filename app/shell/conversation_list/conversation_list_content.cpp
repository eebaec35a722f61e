/*
 * Shows the conversation rows and runs multi-select on top of them. There is no separate mode
 * flag: multi-select is on exactly while the list of ticked ids is non-empty. Taps, long presses,
 * range strips and the bar's buttons each work out a new list of ids and hand it to
 * applySelection, which updates the model, the scroll position, the bar and the owner's callback.
 * Opening, row actions, export and deletion are left to the callbacks, and each one is checked for
 * being set before it is called.
 */
#include "shell/conversation_list/conversation_list_content.h"

#include "shell/conversation_list/conversation_batch_bar.h"
#include "shell/conversation_list/conversation_list_model.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"
#include "ui/popup_menu.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

ConversationListContent::ConversationListContent(Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , callbacks_(std::move(callbacks))
    , model_(new ConversationListModel(this))
    , view_(new ConversationListView(model_))
    , empty_(new ui::Label(
          QStringLiteral("暂无会话，点击 + 新建"), ui::TextStyle::body, ui::ColorRole::textSecondary))
    , bar_(new ConversationBatchBar)
    , batchActions_(new ui::BusyGroup(this))
{
    setObjectName(QStringLiteral("ConversationListContent"));
    empty_->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body_ = new QStackedLayout;
    body_->addWidget(view_);
    body_->addWidget(empty_);
    column->addLayout(body_, 1);
    column->addWidget(bar_);
    bar_->hide();

    connect(view_, &ConversationListView::rowClicked, this, &ConversationListContent::tapRow);
    connect(view_, &ConversationListView::longPressed, this, &ConversationListContent::toggleRow);
    connect(view_, &ConversationListView::stripClicked, this, &ConversationListContent::selectRangeTo);
    // The returned task is dropped; the coroutine carries on by itself once the menu closes.
    connect(view_, &ConversationListView::menuRequested, this,
        [this](int row, QPoint at) { openRowMenu(row, at); });
    connect(bar_, &ConversationBatchBar::selectAllRequested, this, &ConversationListContent::selectAll);
    connect(bar_, &ConversationBatchBar::cancelRequested, this, &ConversationListContent::clearSelection);
    // The group starts these coroutines from the buttons, and its busy state reaches the bar
    // through setWaiting, which locks the other buttons meanwhile.
    batchActions_->bind(bar_->exportButton(), [this] { return exportSelected(); });
    batchActions_->bind(bar_->deleteButton(), [this] { return confirmBatchDelete(); });
    connect(batchActions_, &ui::BusyGroup::busyChanged, bar_, &ConversationBatchBar::setWaiting);
    refreshLook();
}

QCoro::Task<void> ConversationListContent::exportSelected()
{
    // The selection stays ticked after an export, whereas a confirmed batch delete clears it.
    if (!callbacks_.onBatchExport || selected_.isEmpty())
        co_return;
    auto exporting = callbacks_.onBatchExport(selected_);
    co_await std::move(exporting);
}

const QList<ConversationItem>& ConversationListContent::items() const
{
    return model_->items();
}

QScrollBar* ConversationListContent::scrollBar() const
{
    return view_->verticalScrollBar();
}

void ConversationListContent::setItems(const QList<ConversationItem>& items)
{
    // The model comes first, because refreshLook reads its row count. Ticked ids that are no
    // longer listed are then dropped: with a, b and c ticked and a new list holding a and c, only
    // a and c stay ticked.
    model_->setItems(items);
    if (!selected_.isEmpty()) {
        QSet<QString> listed;
        listed.reserve(items.size());
        for (const ConversationItem& item : items)
            listed.insert(item.id);
        QStringList kept;
        for (const QString& id : selected_) {
            if (listed.contains(id))
                kept << id;
        }
        // The kept ids are a subset of the old ones, so comparing sizes is enough to spot a
        // change. applySelection refreshes the look itself, hence the early return.
        if (kept.size() != selected_.size()) {
            applySelection(kept);
            return;
        }
    }
    refreshLook();
}

void ConversationListContent::setSelectedId(const QString& id)
{
    model_->setSelectedId(id);
}

void ConversationListContent::applySelection(QStringList next)
{
    // The rows grow or shrink by their range strips; keep the first visible row in place.
    const QModelIndex first = view_->indexAt(QPoint(1, 1));
    // How many pixels of the first visible row are scrolled off above the top edge: a row whose
    // top is at -20 gives 20.
    const int within = first.isValid() ? -view_->visualRect(first).top() : 0;
    // Must be worked out before the move below replaces the old selection.
    const bool modeChanges = selected_.isEmpty() != next.isEmpty();
    selected_ = std::move(next);
    model_->setChecked(selected_);
    if (modeChanges && first.isValid()) {
        // The layout is redone at once so that the scroll bar's range fits the new row height
        // before its value is set.
        view_->doItemsLayout();
        const int height = view_->sizeHintForRow(0);
        // With row 5 first, 20 pixels hidden and a new height of 64, the value is 5 * 64 + 20 =
        // 340. The min keeps the offset inside the row when rows shrink. This relies on all rows
        // being as tall as row 0.
        view_->verticalScrollBar()->setValue(first.row() * height + std::min(within, height - 1));
    }
    refreshLook();
    // Called on every selection change, not only when the mode flips, so the owner may hear the
    // same value several times in a row.
    if (callbacks_.onMultiSelectChanged)
        callbacks_.onMultiSelectChanged(!selected_.isEmpty());
}

void ConversationListContent::refreshLook()
{
    const bool multi = !selected_.isEmpty();
    // The hint appears only with no rows and nothing ticked. The cast gives both branches of the
    // conditional a common pointer type.
    body_->setCurrentWidget(model_->rowCount() == 0 && !multi ? static_cast<QWidget*>(empty_) : view_);
    bar_->setVisible(multi);
    bar_->setCount(int(selected_.size()));
}

void ConversationListContent::clearSelection()
{
    if (selected_.isEmpty())
        return;
    applySelection({});
}

void ConversationListContent::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed only while something is ticked; otherwise it goes on to the default
    // handling.
    if (event->key() == Qt::Key_Escape && isMultiSelect()) {
        clearSelection();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConversationListContent::tapRow(int row)
{
    if (row < 0 || row >= model_->items().size())
        return;
    if (isMultiSelect()) {
        toggleRow(row);
        return;
    }
    if (callbacks_.onSelect)
        callbacks_.onSelect(model_->items().at(row));
}

void ConversationListContent::toggleRow(int row)
{
    if (row < 0 || row >= model_->items().size())
        return;
    const QString id = model_->items().at(row).id;
    QStringList next = selected_;
    // removeOne reports whether the id was there, so a single call both unticks and detects.
    // Unticking the last id leaves multi-select.
    if (!next.removeOne(id))
        next << id;
    applySelection(next);
}

// The range runs from the topmost ticked row, not the most recently ticked one. With rows 2 and 7
// ticked, a click at 5 adds 3, 4 and 5 and leaves 7 ticked; a click at 1 adds just 1. With no
// ticked row in the list, only the clicked row is added.
void ConversationListContent::selectRangeTo(int row)
{
    const QList<ConversationItem>& rows = model_->items();
    if (row < 0 || row >= rows.size())
        return;
    QStringList next = selected_;
    const QSet<QString> ticked(selected_.begin(), selected_.end());
    int anchor = -1;
    for (int i = 0; i < rows.size() && anchor < 0; ++i) {
        if (ticked.contains(rows.at(i).id))
            anchor = i;
    }
    if (anchor < 0) {
        if (!ticked.contains(rows.at(row).id))
            next << rows.at(row).id;
    } else {
        for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i) {
            if (!ticked.contains(rows.at(i).id))
                next << rows.at(i).id;
        }
    }
    applySelection(next);
}

void ConversationListContent::selectAll()
{
    // Ids already ticked keep their places, and the rest follow in list order.
    QStringList next = selected_;
    const QSet<QString> ticked(selected_.begin(), selected_.end());
    for (const ConversationItem& item : model_->items()) {
        if (!ticked.contains(item.id))
            next << item.id;
    }
    applySelection(next);
}

QCoro::Task<void> ConversationListContent::openRowMenu(int row, QPoint globalPos)
{
    if (row < 0 || row >= model_->items().size() || isMultiSelect())
        co_return;
    // Copied, because the list may be replaced while the menu is open and the row number could
    // then mean another conversation.
    const ConversationItem item = model_->items().at(row);
    QPointer<ConversationListContent> self(this);
    QList<ui::MenuItem> entries;
    // Both variants send the key "pin"; the item's pinned flag tells the callback which one was
    // shown.
    if (item.pinned)
        entries.append({ QStringLiteral("pin"), QStringLiteral("取消置顶"), ui::Icon::pinFilled });
    else
        entries.append({ QStringLiteral("pin"), QStringLiteral("置顶"), ui::Icon::pin });
    entries.append({ QStringLiteral("rename"), QStringLiteral("备注"), ui::Icon::edit });
    entries.append({ QStringLiteral("export"), QStringLiteral("导出对话"), ui::Icon::exportData });
    entries.append({ QStringLiteral("delete"), QStringLiteral("删除"), ui::Icon::deleteItem, true });
    ui::PopupMenu* menu = ui::PopupMenu::openAt(this, globalPos, entries);
    // Shared between the handler and this coroutine, so the string lives as long as either still
    // needs it.
    auto chosen = std::make_shared<QString>();
    connect(menu, &ui::PopupMenu::triggered, menu, [chosen](const QString& key) { *chosen = key; });
    auto waiting = ui::ModalLayer::waitFor(menu);
    const int result = co_await std::move(waiting);
    // The widget may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!self || result != ui::ModalLayer::Accepted)
        co_return;
    const QString key = *chosen;
    if (!key.isEmpty() && self->callbacks_.onAction)
        self->callbacks_.onAction(item, key);
}

QCoro::Task<void> ConversationListContent::confirmBatchDelete()
{
    if (selected_.isEmpty())
        co_return;
    QPointer<ConversationListContent> self(this);
    // Fixed before asking, so exactly the conversations counted in the dialog are deleted even if
    // setItems trims the selection meanwhile.
    const QStringList ids = selected_;
    const int count = int(ids.size());
    auto asking = ui::ConfirmDialog::ask(this,
        { .title = QStringLiteral("删除 %1 个会话？").arg(count),
            .message = QStringLiteral("这些会话及其聊天记录会被删除，此操作不可撤销。"),
            .confirmText = QStringLiteral("删除"),
            .destructive = true });
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    if (self->callbacks_.onBatchDelete) {
        auto deleting = self->callbacks_.onBatchDelete(ids);
        co_await std::move(deleting);
    }
    // Checked again, since the deletion was a second wait. If the list has already dropped the
    // deleted ids, clearSelection finds nothing to do.
    if (self)
        self->clearSelection();
}
