#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/conflict_status.h"
#include "data/models/sql_row.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Two concurrent versions of one message, kept until the user settles them: a row of
// `conflict_records`. Immutable.
class ConflictRecord {
public:
    ConflictRecord() = default;
    ConflictRecord(QString messageId, QString conversationId, ChatMessage versionA, ChatMessage versionB,
        QDateTime detectedAt, std::optional<QString> lastUserInputA, std::optional<QString> lastUserInputB,
        ConflictStatus status);

    const QString& messageId() const { return messageId_; }
    const QString& conversationId() const { return conversationId_; }
    // The version stored on this device when the conflict was found.
    const ChatMessage& versionA() const { return versionA_; }
    // The incoming version (refreshed when a newer one arrives).
    const ChatMessage& versionB() const { return versionB_; }
    const QDateTime& detectedAt() const { return detectedAt_; }
    // The user's last input before each version, when there is one.
    const std::optional<QString>& lastUserInputA() const { return lastUserInputA_; }
    const std::optional<QString>& lastUserInputB() const { return lastUserInputB_; }
    ConflictStatus status() const { return status_; }

    // A newer incoming version: version B and its last input replaced (an absent input makes
    // the field absent); everything else, detection time and status included, stays.
    ConflictRecord withVersionB(
        const ChatMessage& versionB, const std::optional<QString>& lastUserInputB) const;

    // Versions as compact JSON text of their message maps; the last inputs only when present;
    // the status as its index.
    Json toJson() const;
    // Throws RecordFormatError for a missing or wrong-kind key, an unreadable version, or a
    // status other than 0 or 1.
    static ConflictRecord fromJson(const Json& map);

    SqlRow toRow() const;
    static ConflictRecord fromRow(const SqlRow& row);

    // "ConflictRecord(<id>, <A updated> vs <B updated>, ConflictStatus.<status>)", for diagnostics.
    QString toString() const;

private:
    QString messageId_;
    QString conversationId_;
    ChatMessage versionA_;
    ChatMessage versionB_;
    QDateTime detectedAt_;
    std::optional<QString> lastUserInputA_;
    std::optional<QString> lastUserInputB_;
    ConflictStatus status_ = ConflictStatus::pending;
};
