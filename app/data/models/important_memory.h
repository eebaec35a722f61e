#pragma once

#include "base/json.h"
#include "data/models/sql_row.h"
#include "data/models/vector_clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// One long-term memory point of a conversation: a row of `important_memories`. Immutable;
// creating, editing and marking as used each tick the version vector for the acting device.
//
// A use (marked as used, found again by an extraction, any write that changes nothing the point
// says) is a version like any other, but no edit: beside the version vector each point keeps
// the counters at which devices last changed what it says (`editVector`), and only those count
// against a deletion or another device's edit (SqliteImportantMemoryStore::convergedVersion).
class ImportantMemory {
public:
    struct Fields {
        QString id {};
        QString conversationId {};
        QString summary {};
        QStringList tags {};
        // 0 to 1 as extracted or set; not clamped here.
        double importance = 0.0;
        QDateTime createdAt {};
        VectorClock versionVector {};
        // Per device, the counter of its last change of what the point says (words, tags,
        // importance, lock, deletion); never past the version vector's counters.
        VectorClock editVector {};
        // Who created or last edited it; a use leaves it.
        QString deviceId {};
        bool deleted = false;
        bool locked = false;
        qint64 reextractCount = 0;
        std::optional<QDateTime> lastUsedAt {};
        // "personal", or in group chats "general" or "role" (then scopeKey names the member).
        QString scope = QStringLiteral("personal");
        QString scopeKey {};
    };

    struct CreateOptions {
        // Converted to UTC; the current time when not given.
        std::optional<QDateTime> occurredAt {};
        std::optional<QString> scope {};
        std::optional<QString> scopeKey {};
    };

    // Arguments of edit: each one given replaces its field.
    struct Edit {
        std::optional<QString> newSummary {};
        std::optional<QStringList> newTags {};
        std::optional<double> newImportance {};
        std::optional<bool> newDeleted {};
        std::optional<bool> newLocked {};
        std::optional<qint64> newReextractCount {};
    };

    // Arguments of copyWith: each one given replaces its field; nothing is ticked or stamped.
    struct Changes {
        std::optional<QString> summary {};
        std::optional<QStringList> tags {};
        std::optional<double> importance {};
        // A new version vector also holds the edit vector within it.
        std::optional<VectorClock> versionVector {};
        std::optional<VectorClock> editVector {};
        std::optional<QString> deviceId {};
        std::optional<bool> deleted {};
        std::optional<bool> locked {};
        std::optional<qint64> reextractCount {};
        std::optional<QDateTime> lastUsedAt {};
    };

    ImportantMemory() = default;
    explicit ImportantMemory(Fields fields);

    // A new memory with a new UUID, created (and last used) at `occurredAt` or now, its
    // vector at 1 for `deviceId`.
    static ImportantMemory create(const QString& conversationId, const QString& deviceId,
        const QString& summary, const QStringList& tags, double importance, const CreateOptions& options);
    static ImportantMemory create(const QString& conversationId, const QString& deviceId,
        const QString& summary, const QStringList& tags, double importance);

    const Fields& fields() const { return f_; }
    const QString& id() const { return f_.id; }
    const QString& conversationId() const { return f_.conversationId; }
    const QString& summary() const { return f_.summary; }
    const QStringList& tags() const { return f_.tags; }
    double importance() const { return f_.importance; }
    const QDateTime& createdAt() const { return f_.createdAt; }
    const VectorClock& versionVector() const { return f_.versionVector; }
    const VectorClock& editVector() const { return f_.editVector; }
    // Whether this version holds a change of what the point says that `other` had not seen.
    bool holdsEditUnseenBy(const ImportantMemory& other) const;
    const QString& deviceId() const { return f_.deviceId; }
    bool deleted() const { return f_.deleted; }
    bool locked() const { return f_.locked; }
    qint64 reextractCount() const { return f_.reextractCount; }
    const std::optional<QDateTime>& lastUsedAt() const { return f_.lastUsedAt; }
    const QString& scope() const { return f_.scope; }
    const QString& scopeKey() const { return f_.scopeKey; }

    // A local edit by `deviceId` (deleting is an edit with newDeleted): vector ticked; id,
    // conversation, times and scope stay. Only when it changes what the point says (words,
    // tags, importance, lock or deletion) is it an edit, which sets the device and counts in
    // the edit vector; otherwise (a re-extraction count alone) it is a use.
    ImportantMemory edit(const QString& deviceId, const Edit& changes) const;
    // Found again by extraction: one more re-extraction, last used now, vector ticked for
    // `deviceId`; deviceId itself stays.
    ImportantMemory markUsed(const QString& deviceId) const;
    ImportantMemory copyWith(const Changes& changes) const;

    // The stored importance faded by months without use (below 0.7 only) and raised by
    // re-extractions, within 0 to 1.
    double effectiveImportance() const;
    double effectiveImportance(const QDateTime& now) const;

    // All fourteen keys in column order, "last_used_at" null when absent, then "edit_vector".
    Json toJson() const;
    // Throws RecordFormatError for a missing required key, a value of the wrong kind or
    // malformed JSON text (including a tag that is not text). Without "edit_vector" (a row of an
    // earlier build) the last writer's counter is taken as its one edit, as those builds judged.
    static ImportantMemory fromJson(const Json& map);

    SqlRow toRow() const;
    static ImportantMemory fromRow(const SqlRow& row);

private:
    Fields f_;
};
