/*
 * Keeps a chat's messages as list rows by index arithmetic over three ranges: the whole list after
 * folding, the newest part of it held in visible_, and the render window inside that part. The
 * setters replace the source data or one setting, filter again through rebuild() where folding is
 * involved, and wrap the change in the matching model signals. Reads derive positions from total_,
 * the size of visible_ and renderCount_, so these must agree before a reset ends.
 */
#include "features/chat/ui/list/message_list_model.h"

#include <algorithm>

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void MessageListModel::setMessages(QList<ChatMessage> messages, QSet<QString> foldedIds, bool showFolded)
{
    beginResetModel();
    all_ = std::move(messages);
    folded_ = std::move(foldedIds);
    showFolded_ = showFolded;
    rebuild();
    total_ = int(visible_.size());
    endResetModel();
}

void MessageListModel::setWindow(
    QList<ChatMessage> newest, int total, QSet<QString> foldedIds, bool showFolded)
{
    beginResetModel();
    all_ = std::move(newest);
    folded_ = std::move(foldedIds);
    showFolded_ = showFolded;
    rebuild();
    // A total below the number of messages at hand is raised to it, which keeps loadedStart() from
    // going negative.
    total_ = std::max(total, int(visible_.size()));
    endResetModel();
}

void MessageListModel::setShowFolded(bool showFolded)
{
    if (showFolded == showFolded_)
        return;
    beginResetModel();
    // Only what is at hand can be shown or hidden; the count of the rest stays.
    const int before = int(visible_.size());
    showFolded_ = showFolded;
    rebuild();
    // With a total of 100 and 40 visible, hiding 5 of them gives 100 + 35 - 40 = 95, so
    // loadedStart() stays at 60.
    total_ = std::max(0, total_ + int(visible_.size()) - before);
    endResetModel();
}

void MessageListModel::setRenderCount(int count)
{
    if (count == renderCount_)
        return;
    beginResetModel();
    renderCount_ = count;
    endResetModel();
}

void MessageListModel::setStreaming(std::optional<Streaming> streaming)
{
    if (streaming == streaming_)
        return;
    const bool had = streaming_.has_value();
    // Counted before streaming_ changes, since rowCount() includes the streaming row: rows is the
    // place to insert it, rows - 1 the row to update or remove.
    const int rows = rowCount();
    if (had && streaming) {
        streaming_ = std::move(streaming);
        Q_EMIT dataChanged(index(rows - 1), index(rows - 1));
    } else if (streaming) {
        beginInsertRows({}, rows, rows);
        streaming_ = std::move(streaming);
        endInsertRows();
    } else {
        beginRemoveRows({}, rows - 1, rows - 1);
        streaming_.reset();
        endRemoveRows();
    }
}

void MessageListModel::rebuild()
{
    visible_.clear();
    visible_.reserve(all_.size());
    for (const ChatMessage& m : all_)
        if (showFolded_ || !folded_.contains(m.id()))
            visible_ << m;
}

int MessageListModel::windowStart() const
{
    // With a total of 100, 40 at hand and a render count of 20 the window starts at 80; a count of
    // 50 would ask for 50 and gets 60, the oldest at hand.
    return std::clamp(total() - renderCount_, loadedStart(), total());
}

QList<ChatMessage> MessageListModel::windowMessages() const
{
    return visible_.mid(windowStart() - loadedStart());
}

int MessageListModel::headerRows() const
{
    return (windowStart() > 0 ? 1 : 0) + (folded_.isEmpty() ? 0 : 1);
}

int MessageListModel::indexOfMessage(const QString& id) const
{
    for (int i = 0; i < visible_.size(); ++i)
        if (visible_[i].id() == id)
            return loadedStart() + i;
    return -1;
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return headerRows() + (total() - windowStart()) + (streaming_ ? 1 : 0);
}

MessageListModel::RowKind MessageListModel::kindAt(int row) const
{
    const bool more = windowStart() > 0;
    if (more && row == 0)
        return RowKind::loadMore;
    if (!folded_.isEmpty() && row == (more ? 1 : 0))
        return RowKind::foldBanner;
    if (streaming_ && row == rowCount() - 1)
        return RowKind::streaming;
    return RowKind::message;
}

const ChatMessage& MessageListModel::messageAt(int row) const
{
    // The row must be a message row: header rows are subtracted, and the streaming row lies past
    // the end.
    return visible_.at(windowStart() - loadedStart() + row - headerRows());
}

int MessageListModel::rowOfMessage(const QString& id) const
{
    const int i = indexOfMessage(id);
    // Also catches the -1 of an unknown id, as windowStart() is never negative.
    if (i < windowStart())
        return -1;
    return i - windowStart() + headerRows();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RowKind kind = kindAt(index.row());
    switch (role) {
    case KindRole:
        return int(kind);
    case MessageIdRole:
        return kind == RowKind::message ? QVariant(messageAt(index.row()).id()) : QVariant();
    case Qt::DisplayRole:
        switch (kind) {
        case RowKind::loadMore:
            return QStringLiteral("加载更早的 %1 条").arg(windowStart());
        case RowKind::foldBanner:
            return QString::number(folded_.size());
        case RowKind::message:
            return messageAt(index.row()).content();
        case RowKind::streaming:
            return streaming_->answer;
        }
    }
    return {};
}
