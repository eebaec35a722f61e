#pragma once

#include "base/json.h"
#include "data/models/sql_row.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// An entry of the conversation list: a row of `conversations`. Immutable.
class Conversation {
public:
    struct Fields {
        QString id {};
        QString title {};
        QDateTime createdAt {};
        QDateTime updatedAt {};
        bool pinned = false;
        bool isGroup = false;
        // Group chats: the single conversations whose AIs are the members, in order.
        QStringList memberIds {};
    };

    // Arguments of copyWith; id, createdAt and isGroup never change.
    struct Changes {
        std::optional<QString> title {};
        std::optional<QDateTime> updatedAt {};
        std::optional<bool> pinned {};
        std::optional<QStringList> memberIds {};
    };

    Conversation() = default;
    explicit Conversation(Fields fields);

    // Created and updated now (UTC), not pinned.
    static Conversation create(
        const QString& id, const QString& title, bool isGroup = false, const QStringList& memberIds = {});

    const Fields& fields() const { return f_; }
    const QString& id() const { return f_.id; }
    const QString& title() const { return f_.title; }
    const QDateTime& createdAt() const { return f_.createdAt; }
    const QDateTime& updatedAt() const { return f_.updatedAt; }
    bool pinned() const { return f_.pinned; }
    bool isGroup() const { return f_.isGroup; }
    const QStringList& memberIds() const { return f_.memberIds; }

    Conversation copyWith(const Changes& changes) const;

    // All keys always present; "member_ids" as compact JSON text.
    Json toJson() const;
    // "member_ids" is read leniently (malformed text or a non-list reads as no members); every
    // other key is strict and throws RecordFormatError.
    static Conversation fromJson(const Json& map);

    SqlRow toRow() const;
    static Conversation fromRow(const SqlRow& row);

private:
    Fields f_;
};
