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
        // When the user last changed the title, the pin or the members. These edits leave
        // `updatedAt` alone so that the list keeps its order, so a merge needs a time of their
        // own to tell which device's edit is the later one. Absent on rows nobody has edited
        // since they were created, and on rows written by builds that did not keep it.
        std::optional<QDateTime> editedAt {};
    };

    // Arguments of copyWith; id, createdAt and isGroup never change.
    struct Changes {
        std::optional<QString> title {};
        std::optional<QDateTime> updatedAt {};
        std::optional<bool> pinned {};
        std::optional<QStringList> memberIds {};
        std::optional<QDateTime> editedAt {};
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

    const std::optional<QDateTime>& editedAt() const { return f_.editedAt; }

    Conversation copyWith(const Changes& changes) const;
    // The copy that records one edit of the user's (title, pin, members): the changes, and
    // `editedAt` set to now, or to just after the stamp it replaces when this device's clock is
    // behind it, so an edit made here always outdates the one it was made on. `updatedAt`
    // stays unless given.
    Conversation edit(Changes changes) const;

    // All keys always present but "edited_at", which is left out when absent (builds that do
    // not know it then read and write exactly the map they always did); "member_ids" as compact
    // JSON text.
    Json toJson() const;
    // "member_ids" (malformed text or a non-list reads as no members) and "edited_at" (see
    // editedAtFrom) are read leniently; every other key is strict and throws RecordFormatError.
    static Conversation fromJson(const Json& map);
    // An edit stamp as a map or row holds it: whole milliseconds since the epoch, up to the end
    // of the year 9999; anything else (null, text, a number before the epoch or beyond) reads as
    // no stamp, so a damaged stamp only makes the row count as never edited.
    static std::optional<QDateTime> editedAtFrom(const Json& value);

    SqlRow toRow() const;
    static Conversation fromRow(const SqlRow& row);

private:
    Fields f_;
};
