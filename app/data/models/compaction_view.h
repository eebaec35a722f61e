#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/compression_level.h"
#include "data/models/sql_row.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The outcome of one compression of a conversation: which messages fold behind a summary and
// which show an excerpt. A row of `compaction_views`. Immutable; a new compression makes a
// new view, and undoing one deletes it.
class CompactionView {
public:
    using Excerpt = QPair<QString, QString>; // message id -> shortened text

    struct Fields {
        QString viewId {};
        QString conversationId {};
        // Index of the CompressionLevel used, as stored (see compressionLevel()).
        qint64 level = 1;
        QString summary {};
        // A set in the order the ids were added; duplicates are dropped on construction.
        QStringList foldedIds {};
        // A map in the order the entries were added; a repeated id keeps its first place and
        // its last text.
        QList<Excerpt> excerpts {};
        QDateTime createdAt {};
        QDateTime updatedAt {};
        // May be empty in a view read from an incomplete map.
        QString deviceId {};
    };

    CompactionView() = default;
    explicit CompactionView(Fields fields);

    // A new view with a new UUID, created and updated now (UTC).
    static CompactionView create(const QString& conversationId, const QString& deviceId,
        const QList<Excerpt>& excerpts, const QStringList& foldedIds, CompressionLevel level,
        const QString& summary);

    const Fields& fields() const { return f_; }
    const QString& viewId() const { return f_.viewId; }
    const QString& conversationId() const { return f_.conversationId; }
    qint64 level() const { return f_.level; }
    // The stored level index read as a level (below 0 light, above 2 heavy).
    CompressionLevel compressionLevel() const { return CompressionLevelX::fromIndex(f_.level); }
    const QString& summary() const { return f_.summary; }
    const QStringList& foldedIds() const { return f_.foldedIds; }
    const QList<Excerpt>& excerpts() const { return f_.excerpts; }
    const QDateTime& createdAt() const { return f_.createdAt; }
    const QDateTime& updatedAt() const { return f_.updatedAt; }
    const QString& deviceId() const { return f_.deviceId; }

    bool isFolded(const QString& messageId) const { return f_.foldedIds.contains(messageId); }
    std::optional<QString> excerptFor(const QString& messageId) const;

    // "compact-summary-" followed by the view id.
    QString summaryMessageId() const;
    // Folds nothing and has no excerpts.
    bool isEmpty() const { return f_.foldedIds.isEmpty() && f_.excerpts.isEmpty(); }
    qsizetype excerptCount() const { return f_.excerpts.size(); }
    qsizetype foldedCount() const { return f_.foldedIds.size(); }

    // The conversation as the model sees it: folded messages replaced by one summary message,
    // placed in front of the first kept message after the first folded one (or at the end),
    // and kept messages showing their excerpt when they have one. `messages` is in stored order.
    QList<ChatMessage> materialize(const QList<ChatMessage>& messages) const;

    // All keys always present; the folded ids and the excerpts as compact JSON text.
    Json toJson() const;
    // Throws RecordFormatError as its rules say; missing optional keys take their defaults.
    static CompactionView fromJson(const Json& map);

    SqlRow toRow() const;
    static CompactionView fromRow(const SqlRow& row);

private:
    ChatMessage summaryMessage(const QDateTime& at, const QString& fallbackDevice) const;

    Fields f_;
};
