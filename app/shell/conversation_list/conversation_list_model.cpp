/*
 * Keeps the conversation rows together with the open id, the ticked ids and the multi-select flag,
 * and answers for all of them through data() roles. The open and ticked states are held by id
 * rather than by row, so they still match after setItems() replaces or reorders the rows. Each
 * setter returns without a signal when nothing differs, and otherwise sends the lightest notice
 * that fits: dataChanged for looks, a layout change for row heights, a reset for different rows.
 */
#include "shell/conversation_list/conversation_list_model.h"

#include "shell/conversation_list/conversation_time.h"

int ConversationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const ConversationItem& item = items_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case titleRole:
        return item.title;
    case Qt::ToolTipRole:
        return item.title;
    case idRole:
        return item.id;
    case timeLabelRole:
        return formatConversationTime(item.updatedAt);
    case pinnedRole:
        return item.pinned;
    case openRole:
        // With nothing open selectedId_ is empty, and the first test keeps an item with an empty
        // id from matching it.
        return !selectedId_.isEmpty() && item.id == selectedId_;
    case checkedRole:
        return checked_.contains(item.id);
    case multiSelectRole:
        return multiSelect_;
    default:
        return {};
    }
}

void ConversationListModel::setItems(const QList<ConversationItem>& items)
{
    if (items == items_)
        return;
    // Same ids in the same order (a rename, a new time): update in place so the view keeps
    // its scroll position and current row.
    bool sameRows = items.size() == items_.size();
    // A size mismatch skips the loop, so at(i) stays in range for both lists.
    for (int i = 0; sameRows && i < items.size(); ++i)
        sameRows = items.at(i).id == items_.at(i).id;
    if (sameRows) {
        items_ = items;
        refreshAll();
        return;
    }
    beginResetModel();
    items_ = items;
    endResetModel();
}

void ConversationListModel::setSelectedId(const QString& id)
{
    if (id == selectedId_)
        return;
    // Looked up before selectedId_ is overwritten, so the row that loses the mark is repainted
    // too. An empty or unlisted id gives -1 and is skipped below.
    const int before = rowOf(selectedId_);
    selectedId_ = id;
    const int after = rowOf(id);
    for (int row : { before, after }) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

void ConversationListModel::setChecked(const QStringList& ids)
{
    const QSet<QString> next(ids.begin(), ids.end());
    const bool multi = !ids.isEmpty();
    if (next == checked_ && multi == multiSelect_)
        return;
    // Going from no ticks to one, or from one to none, flips the mode; going from two to three
    // only repaints.
    const bool modeChanged = multi != multiSelect_;
    if (modeChanged)
        Q_EMIT layoutAboutToBeChanged();
    checked_ = next;
    multiSelect_ = multi;
    if (modeChanged) {
        // Row heights change with the mode (range strips): the view lays out again and keeps
        // its rows, unlike a reset.
        Q_EMIT layoutChanged();
    } else {
        refreshAll();
    }
}

int ConversationListModel::rowOf(const QString& id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i).id == id)
            return i;
    }
    return -1;
}

void ConversationListModel::refreshAll()
{
    if (!items_.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1));
}
