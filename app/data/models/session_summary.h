#pragma once

#include "base/json.h"
#include "data/models/sql_row.h"
#include "data/models/vector_clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The user-editable summary of one conversation: a row of `session_summaries`. Immutable;
// every local change ticks the version vector. Which of two versions a merge keeps is
// SummaryVersions' to say; the store stamps each write of this device past what it replaces.
class SessionSummary {
public:
    struct Fields {
        QString id {};
        QString conversationId {};
        QString summaryText {};
        QDateTime generatedAt {};
        bool userEdited = false;
        qint64 sourceMessageCount = 0;
        VectorClock versionVector {};
        // When this version was written (a generation or an edit); absent in rows of builds
        // that kept only the generation time.
        std::optional<QDateTime> updatedAt {};
    };

    struct Changes {
        std::optional<QString> summaryText {};
        std::optional<QDateTime> generatedAt {};
        std::optional<bool> userEdited {};
        std::optional<qint64> sourceMessageCount {};
        std::optional<VectorClock> versionVector {};
        std::optional<QDateTime> updatedAt {};
    };

    SessionSummary() = default;
    explicit SessionSummary(Fields fields);

    // A new summary with a new UUID, generated now, not edited, the vector at 1 for `deviceId`.
    static SessionSummary create(const QString& conversationId, const QString& deviceId,
        qint64 sourceMessageCount, const QString& summaryText);

    const Fields& fields() const { return f_; }
    const QString& id() const { return f_.id; }
    const QString& conversationId() const { return f_.conversationId; }
    const QString& summaryText() const { return f_.summaryText; }
    const QDateTime& generatedAt() const { return f_.generatedAt; }
    bool userEdited() const { return f_.userEdited; }
    qint64 sourceMessageCount() const { return f_.sourceMessageCount; }
    const VectorClock& versionVector() const { return f_.versionVector; }
    const std::optional<QDateTime>& updatedAt() const { return f_.updatedAt; }
    // When this version was written, in milliseconds: the later of its write stamp and its
    // generation time (a row without a write stamp was last written when it was generated).
    qint64 writtenAtMs() const;

    // The user's edit: new text, marked edited, vector ticked for `deviceId`.
    SessionSummary edit(const QString& deviceId, const QString& newText) const;
    // Replaces the given fields; id and conversation never change, nothing is ticked.
    SessionSummary copyWith(const Changes& changes) const;

    // The seven keys in column order, always present, then "updated_at" when it is known.
    Json toJson() const;
    // Throws RecordFormatError for a missing required key (the message count included), a
    // value of the wrong kind or a malformed version vector.
    static SessionSummary fromJson(const Json& map);

    SqlRow toRow() const;
    static SessionSummary fromRow(const SqlRow& row);

private:
    Fields f_;
};
