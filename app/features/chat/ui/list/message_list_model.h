#pragma once

#include "data/models/chat_message.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The rows of the chat list: the render window of the newest messages, preceded by the row
// that loads older ones and the fold banner, followed by the streaming bubble. Pure bookkeeping:
// the view lays out and paints the rows.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { loadMore, foldBanner, message, streaming };
    enum Role { KindRole = Qt::UserRole + 1, MessageIdRole };

    struct Streaming {
        QString thinkingPreview;
        QString answer;
        bool operator==(const Streaming&) const = default;
    };

    explicit MessageListModel(QObject* parent = nullptr);

    // The conversation's live messages (oldest first), the ids folded into a summary, and
    // whether those are shown anyway. Resets the rows.
    void setMessages(QList<ChatMessage> messages, QSet<QString> foldedIds, bool showFolded);
    // Only the newest messages (oldest first) of a conversation that has `total` of them after
    // folding; the window can reach no further back than what was handed in. Folded ones among
    // them are left out unless shown. Resets the rows.
    void setWindow(QList<ChatMessage> newest, int total, QSet<QString> foldedIds, bool showFolded);
    void setShowFolded(bool showFolded);
    bool showFolded() const { return showFolded_; }
    const QSet<QString>& foldedIds() const { return folded_; }

    // How many of the newest messages become rows (not clamped here; the window is).
    void setRenderCount(int count);
    int renderCount() const { return renderCount_; }

    // The reply that is streaming, or none. Only the last row changes while pieces arrive.
    void setStreaming(std::optional<Streaming> streaming);
    const std::optional<Streaming>& streaming() const { return streaming_; }

    // The messages at hand after folding: the newest `total() - loadedStart()` of the list.
    const QList<ChatMessage>& visibleMessages() const { return visible_; }
    // The messages that are rows now, oldest first.
    QList<ChatMessage> windowMessages() const;
    // How many messages the list has after folding, also those not at hand.
    int total() const { return total_; }
    // Every message handed in, folded ones included.
    int sourceCount() const { return int(all_.size()); }
    // Index (in the whole list) of the oldest message at hand.
    int loadedStart() const { return total_ - int(visible_.size()); }
    // Index of the first message of the window; older messages exist when it is above 0.
    int windowStart() const;
    // Index of a message at hand in the whole list, or -1.
    int indexOfMessage(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    RowKind kindAt(int row) const;
    // The message of a message row.
    const ChatMessage& messageAt(int row) const;
    // The row of a message of the window, or -1.
    int rowOfMessage(const QString& id) const;

private:
    void rebuild();
    int headerRows() const;

    QList<ChatMessage> all_;
    QList<ChatMessage> visible_;
    int total_ = 0;
    QSet<QString> folded_;
    bool showFolded_ = false;
    int renderCount_ = 20;
    std::optional<Streaming> streaming_;
};
