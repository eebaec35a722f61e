#pragma once

#include "base/json.h"
#include "data/models/message_attachment.h"
#include "data/models/message_role.h"
#include "data/models/sql_row.h"
#include "data/models/vector_clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One chat message: a row of `chat_messages` and, in the same map form, a sync payload.
// Immutable: every change returns a new message.
class ChatMessage {
public:
    // Every field, for building a message whole (readers, importers, tests).
    struct Fields {
        QString id {};
        QString conversationId {};
        MessageRole role = MessageRole::user;
        QString content {};
        QList<MessageAttachment> attachments {};
        QDateTime createdAt {};
        QDateTime updatedAt {};
        QString deviceId {};
        bool deleted = false;
        bool pinned = false;
        VectorClock versionVector {};
        // Group chats: the AI member that wrote an assistant message.
        std::optional<QString> speakerName {};
        std::optional<QString> speakerId {};
    };

    // Arguments of copyWith: each one given replaces its field. createdAt and the speaker
    // never change, and nothing can be cleared.
    struct Changes {
        std::optional<QString> id {};
        std::optional<QString> conversationId {};
        std::optional<MessageRole> role {};
        std::optional<QString> content {};
        std::optional<QList<MessageAttachment>> attachments {};
        std::optional<QDateTime> updatedAt {};
        std::optional<QString> deviceId {};
        std::optional<bool> deleted {};
        std::optional<bool> pinned {};
        std::optional<VectorClock> versionVector {};
    };

    struct CreateOptions {
        QList<MessageAttachment> attachments {};
        // Converted to UTC; the current time when not given.
        std::optional<QDateTime> createdAt {};
        // A new UUID when not given.
        std::optional<QString> id {};
        std::optional<QString> speakerId {};
        std::optional<QString> speakerName {};
    };

    ChatMessage() = default;
    explicit ChatMessage(Fields fields);

    // A new message by `deviceId`: created and updated at one instant, not deleted or pinned,
    // its version vector holding `deviceId` at 1.
    static ChatMessage create(const QString& content, const QString& conversationId, const QString& deviceId,
        MessageRole role, const CreateOptions& options);
    static ChatMessage create(
        const QString& content, const QString& conversationId, const QString& deviceId, MessageRole role);

    const Fields& fields() const { return f_; }
    const QString& id() const { return f_.id; }
    const QString& conversationId() const { return f_.conversationId; }
    MessageRole role() const { return f_.role; }
    const QString& content() const { return f_.content; }
    const QList<MessageAttachment>& attachments() const { return f_.attachments; }
    const QDateTime& createdAt() const { return f_.createdAt; }
    const QDateTime& updatedAt() const { return f_.updatedAt; }
    const QString& deviceId() const { return f_.deviceId; }
    bool deleted() const { return f_.deleted; }
    bool pinned() const { return f_.pinned; }
    const VectorClock& versionVector() const { return f_.versionVector; }
    const std::optional<QString>& speakerName() const { return f_.speakerName; }
    const std::optional<QString>& speakerId() const { return f_.speakerId; }

    // Replaces the given fields; stamps nothing by itself.
    ChatMessage copyWith(const Changes& changes) const;
    // One local change by `deviceId`: updated now, device set, vector ticked; the flags take
    // the given values, content and attachments stay.
    ChatMessage touch(const QString& deviceId, std::optional<bool> newDeleted = std::nullopt,
        std::optional<bool> newPinned = std::nullopt) const;

    // The map form: keys in column order; attachments and version vector as JSON text; the
    // speaker keys only when present.
    Json toJson() const;
    // Reads the map form; any missing required key, wrong kind, malformed text or unknown
    // role throws RecordFormatError. Nothing is repaired.
    static ChatMessage fromJson(const Json& map);

    SqlRow toRow() const;
    static ChatMessage fromRow(const SqlRow& row);

    // The attachment list text: a compact JSON array of attachment maps.
    static QString attachmentsText(const QList<MessageAttachment>& attachments);

    // "ChatMessage(<id>, <role>, vv=VectorClock(...))", for diagnostics.
    QString toString() const;

private:
    Fields f_;
};
