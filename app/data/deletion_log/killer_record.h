#pragma once

#include "base/json.h"
#include "data/deletion_log/seen_writes.h"

#include <QString>

#include <optional>
#include <string>

// One tombstone: a conversation or a message that was deleted on this device.
class KillerRecord {
public:
    KillerRecord(QString kind, QString conversationId, std::optional<QString> messageId, qint64 deletedAt,
        std::optional<SeenWrites> seen = std::nullopt);

    // A conversation tombstone dated now.
    static KillerRecord conversation(
        const QString& conversationId, std::optional<SeenWrites> seen = std::nullopt);
    // A message tombstone dated `at` (default now).
    static KillerRecord message(const QString& conversationId, const QString& messageId,
        std::optional<qint64> atUtcMs = std::nullopt, std::optional<SeenWrites> seen = std::nullopt);

    // Reads one element of the log. Throws std::invalid_argument when "deletedAt" is neither
    // a number nor null, or "seen" is present and not of its form; every other field is read
    // leniently ("deviceId" that is no string of at most kMaxDeviceIdLength is none).
    static KillerRecord fromJson(const Json& object);
    Json toJson() const;
    // The compact text of toJson(), appended to `out` as UTF-8 without making the document.
    void appendJson(std::string& out) const;

    const QString& kind() const { return kind_; }
    const QString& conversationId() const { return conversationId_; }
    const std::optional<QString>& messageId() const { return messageId_; }
    qint64 deletedAt() const { return deletedAt_; }
    // What the deleting device had seen; none on tombstones of builds that did not keep it,
    // which delete by their time instead.
    const std::optional<SeenWrites>& seen() const { return seen_; }
    // The device whose user made the deletion; empty on tombstones that do not say (earlier
    // builds, and deletions a restore or an overwrite made), which every device counts as its own.
    const QString& deviceId() const { return deviceId_; }
    KillerRecord withDeletedAt(qint64 deletedAt) const;
    KillerRecord withSeen(std::optional<SeenWrites> seen) const;
    KillerRecord withDeviceId(QString deviceId) const;
    // The longest device id a tombstone keeps; a longer one (no id this program makes) is read
    // as none.
    static constexpr qsizetype kMaxDeviceIdLength = 128;
    // The tombstone of two deletions of the same thing: the later time, and what either saw.
    KillerRecord unitedWith(const KillerRecord& other) const;

    bool isConversation() const { return kind_ == QLatin1String("conversation"); }
    // "c|<conversation>" or "m|<conversation>|<message>": tombstones of the same thing share it.
    QString identityKey() const;
    // Any kind other than "conversation" is a message tombstone and needs both ids.
    bool isValid() const;

    bool operator==(const KillerRecord&) const = default;

private:
    QString kind_;
    QString conversationId_;
    std::optional<QString> messageId_;
    qint64 deletedAt_ = 0;
    std::optional<SeenWrites> seen_;
    QString deviceId_;
};
