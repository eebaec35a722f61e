#pragma once

#include "data/deletion_log/killer_record.h"

#include <QSet>

#include <QCoro/QCoroTask>
#include <QHash>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SharedPreferences;

// The deletion log: tombstones of this device, kept so that a sync does not bring back what
// was deleted here. Its compact JSON array text is the only stored and transmitted form.
class KillerFile {
public:
    static constexpr const char* kPreferenceKey = "morrowick.killer_file.v1";
    // The room of each device's deletions: past this size a save trims the log, and a deletion
    // whose tombstones would take the tombstones of its device that may not go (conversation
    // tombstones younger than kKeptConversationTombstoneMs) past it is refused before anything
    // is removed (roomLeftBytes); the other devices' tombstones merged in count in their rooms.
    // A conversation's tombstone with its sight and its device takes some 165 bytes (one device
    // wrote in it) to 370 (two, with memory points, a summary, a rename and a memory code): the
    // room holds a batch delete of some 5,500 to 12,500 conversations whole.
    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
    static constexpr qint64 kTrimTargetBytes = 1363149; // 65 % of the room
    // What a log may hold at all: the union of two devices' logs, each with its room full of
    // young tombstones, fits; with more devices their rooms share it (roomLeftBytes). Only past
    // it do tombstones too young to be dropped go, oldest first, or no device could read the
    // log at all. It is tied to what every reader takes (kIncomingMaxBytes, the transport's
    // bound on one message).
    static constexpr qint64 kHardMaxBytes = 2 * kMaxBytes;
    // What every reader of a log from elsewhere takes (a peer's message, where the text travels
    // as a JSON string, the bucket's object, a package's entry): a log at kHardMaxBytes with
    // every byte escaped twice over and its envelope. No reader may take less than the app
    // writes.
    static constexpr qint64 kIncomingMaxBytes = 16 * 1024 * 1024;
    static_assert(kIncomingMaxBytes > 2 * kHardMaxBytes + 1024);
    // A conversation's tombstone younger than this is not dropped to meet kMaxBytes. Dropped,
    // it lets a device that has not synced since the deletion bring the conversation back; one
    // that has synced replayed it and holds nothing it could bring. Every device the user syncs
    // at all has synced within this time.
    static constexpr qint64 kKeptConversationTombstoneMs = qint64(90) * 24 * 60 * 60 * 1000;
    // How far ahead of this device's clock another device's may run. The user's devices keep
    // network time, so they differ by seconds, at worst minutes; a tombstone dated later than
    // that was made by a clock far off, or by no clock at all.
    static constexpr qint64 kClockSkewMs = 10 * 60 * 1000;

    KillerFile() = default;
    explicit KillerFile(std::vector<KillerRecord> records)
        : records_(std::move(records))
    {
    }

    // Tolerant: anything unreadable yields an empty or shortened log, never an error.
    static KillerFile parse(const QString& text);
    // The same, but none for text that is no JSON list at all (rather than an empty log).
    static std::optional<KillerFile> parseList(const QString& text);
    QString toJsonText() const;
    // The same text in UTF-8, written straight from the records: a log of thousands of
    // tombstones takes a few milliseconds.
    std::string toJsonUtf8() const;

    static QCoro::Task<KillerFile> load(std::shared_ptr<SharedPreferences> prefs);
    // Trims, then stores the text; a failure of the preferences store reaches the caller.
    QCoro::Task<void> save(std::shared_ptr<SharedPreferences> prefs);

    // Adds a new tombstone, or replaces the one of the same identity when not older. True when
    // the log changed (a tombstone recorded again with its own time leaves it as it was).
    bool add(KillerRecord record);
    // The same with the record's identity key made already (KillerRecord::identityKey).
    bool add(KillerRecord record, const QString& key);
    // Room for `count` more tombstones, made once before adding them one by one.
    void reserveMore(size_t count);
    // Each of `records` as add takes it, with room made once; true when any changed the log.
    bool addAll(std::vector<KillerRecord> records);
    // Union with another device's log: two tombstones of one thing become one with the later
    // time and what either saw, then sorted by deletion time. Every log that arrives from
    // elsewhere comes in through here or through LogMerge::merged (which also counts the latest
    // stamp the live tables hold), so every tombstone it brings is dated after 0 and at most the
    // skew past the later of now and the latest time this log records: one dated at or before 0
    // is dropped (it would pass every "made after the deletion" check); one dated later is taken
    // as that bound, so the deletion still applies to what exists, unless this log holds that
    // tombstone already, which then stays (a log that keeps sending a far time would otherwise
    // move it on at every merge, and delete every later re-import). This log's own tombstones stay
    // as recorded: a clock set back since must not lower what its deletions saw.
    void merge(const KillerFile& other);
    // Bytes the log's text takes, and what it takes once everything a trim may drop has gone
    // (the conversation tombstones younger than kKeptConversationTombstoneMs).
    qint64 textBytes() const;
    qint64 keptBytes() const;
    // Bytes one more tombstone adds to the text (its element and a comma).
    static qint64 addedBytes(const KillerRecord& record);

    // What the tombstones a trim may not drop take (addedBytes each), in all and by the device
    // that recorded them (KillerRecord::deviceId; empty: named none).
    struct KeptUsage {
        qint64 all = 0;
        QHash<QString, qint64> byDevice;
    };
    KeptUsage keptUsage() const;
    // The text a log of kept tombstones taking `elements` bytes (addedBytes each) would take.
    static qint64 keptTextBytes(qint64 elements);
    // What the next deletions of `deviceId` may add before they are out of room; 0 when none.
    // Each device's room is kMaxBytes of its own young tombstones (those that name no device
    // count as every device's own); the log's hard bound is the rooms of two devices, and no
    // deletion takes the young tombstones of all devices together past it, so a trim never has
    // to drop one of them for what this device deleted.
    static qint64 roomLeftBytes(const KeptUsage& kept, const QString& deviceId);
    qint64 roomLeftBytes(const QString& deviceId = {}) const { return roomLeftBytes(keptUsage(), deviceId); }

    // Keeps the text within the size limit: past kMaxBytes, drops message tombstones from the
    // front, then conversation tombstones older than kKeptConversationTombstoneMs from the
    // front, until it is within kTrimTargetBytes; past kHardMaxBytes still, the younger
    // conversation tombstones from the front until it is within that. The identity keys of what
    // went are added to `dropped` when given.
    int trimToLimit(QSet<QString>* dropped = nullptr);

    // The time of the log's tombstone of `key` (KillerRecord::identityKey); none when it holds
    // none. Looked up in the index adding keeps, so thousands of lookups cost no walk each.
    std::optional<qint64> deletedAtOf(const QString& key);

    const std::vector<KillerRecord>& records() const { return records_; }
    bool isEmpty() const { return records_.empty(); }
    int size() const { return int(records_.size()); }

    bool operator==(const KillerFile& other) const { return records_ == other.records_; }

private:
    // Position of the first record of each identity key, so that adding to a long log (a recall
    // of thousands of messages) does not walk the whole list for every record. Built on the
    // first add, dropped by anything else that reorders the list.
    void buildIndex();

    std::vector<KillerRecord> records_;
    QHash<QString, qsizetype> firstByKey_;
    bool indexed_ = false;
};
