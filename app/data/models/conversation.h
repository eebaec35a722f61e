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
        // When the user last changed the title, the pin and the members (with the group flag
        // they belong to). These edits leave `updatedAt` alone so that the list keeps its
        // order, so a merge needs times of their own to tell which device's edit is the later
        // one; each has its own, so that a rename here and a pin there both stay. Absent on
        // fields nobody has edited since the row was created, and on rows written by builds
        // that did not keep them.
        std::optional<QDateTime> titleEditedAt {};
        std::optional<QDateTime> pinnedEditedAt {};
        std::optional<QDateTime> membersEditedAt {};
        // When a restore or an import last brought rows of it back (or created it): a deletion
        // recorded before that, by a build that kept no record of what it had seen, judges by time
        // and must not take them. Absent on conversations nothing was brought back into, and on
        // rows of builds that do not keep it.
        std::optional<QDateTime> restoredAt {};
        // The creation and update times as the device that wrote them stamped them, where
        // `createdAt` and `updatedAt` hold them to this device's bound (OutsideStamps): what every
        // device holds alike of those two writes, so that one arriving again is known for the
        // same write and moves nothing. Absent where the stored times are as written.
        std::optional<qint64> createdAsWritten {};
        std::optional<qint64> updatedAsWritten {};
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

    const std::optional<QDateTime>& titleEditedAt() const { return f_.titleEditedAt; }
    const std::optional<QDateTime>& pinnedEditedAt() const { return f_.pinnedEditedAt; }
    const std::optional<QDateTime>& membersEditedAt() const { return f_.membersEditedAt; }
    const std::optional<QDateTime>& restoredAt() const { return f_.restoredAt; }
    // The creation and update times as their writer stamped them: alike on every device.
    qint64 createdAsWrittenMs() const;
    qint64 updatedAsWrittenMs() const;
    // The later of the creation and the last bringing back: a deletion dated before it cannot
    // have known what the conversation holds now.
    QDateTime createdOrRestoredAt() const;
    // The conversation's own edit stamp: the latest of the three, or nothing when none of them
    // was ever edited. Stored as "edited_at", which builds before the per-field stamps read as
    // the stamp of all three.
    std::optional<QDateTime> editedAt() const;

    // Stamps nothing. A new update time is this device's own: written as it stands.
    Conversation copyWith(const Changes& changes) const;
    // The copy that records one edit of the user's: the changes, and the stamp of each field
    // given set to now, or to just after the latest stamp of the row when this device's clock
    // is behind it, so an edit made here always outdates every edit it was made on. The other
    // fields keep their stamps; `updatedAt` stays unless given.
    Conversation edit(Changes changes) const;
    // The same, with "now" read by the caller (off the thread that owns the clock).
    Conversation edit(Changes changes, const QDateTime& now) const;

    // All keys always present but the edit stamps and the restore mark, each left out when
    // absent (builds that do not know them then read and write exactly the map they always did):
    // "edited_at" (the latest), then "title_edited_at", "pinned_edited_at", "members_edited_at",
    // "restored_at", "created_as_written" and "updated_as_written".
    // "member_ids" as compact JSON text.
    Json toJson() const;
    // "member_ids" (malformed text or a non-list reads as no members) and the stamps (see
    // editedAtFrom) are read leniently; every other key is strict and throws RecordFormatError.
    // A map whose "edited_at" is later than each field's own stamp (or that has none of them)
    // was last edited by a build that stamped the three together: all three take it.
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
