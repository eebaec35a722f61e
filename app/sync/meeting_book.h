#pragma once

#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <optional>

class PairedDeviceStore;
class SecretStore;

// What this device knows about where it meets one paired device for sync.
struct MeetingRecord {
    // The id the other device is reached at; empty until it told us over a proven channel.
    QString meetingId;
    // It showed that it holds our meeting id: it admits us when we dial from there.
    bool confirmed = false;
    // It said it knows we hold its meeting id: from then on it reaches us only at ours, so the
    // old form "MW-<device id>" is closed for it.
    bool settled = false;
    // This device moved to a new meeting id since the device last showed it holds ours: until it
    // does, this device also listens where the two meet again (MeetingBook::rendezvousId).
    // Written only when set, so a record of an earlier build reads as it was.
    bool stale = false;

    // Both devices have moved: neither dials nor admits the other under its device id.
    bool moved() const { return !meetingId.isEmpty() && confirmed && settled; }

    Json toJson() const;
    // None for anything that is not a record as toJson writes it.
    static std::optional<MeetingRecord> fromJson(const Json& json);

    bool operator==(const MeetingRecord&) const = default;
};

// Where this device and its paired devices meet on the signalling server. A device id leaks
// (exports carry it, a shown code's first dialler hears it), so a peer id made from it can be
// taken by anyone: each device draws a random meeting id instead, tells it only over a channel
// whose other end proved the pair secret, and registers "MW-MEET-<meeting id>". Nothing of it
// is ever shown or exported.
class MeetingBook {
public:
    virtual ~MeetingBook() = default;

    // 128 random bits from the secure source, as 32 lower-case hexadecimal digits.
    static QString draw();
    static bool isMeetingId(const QString& text);
    // "MW-MEET-" and the meeting id.
    static QString peerIdFor(const QString& meetingId);
    // The meeting id of such a peer id; none for any other peer id.
    static std::optional<QString> meetingIdFromPeer(const QString& peerId);
    // Where `ownerDeviceId` listens for the device it shares `secret` with while that device may
    // not know its meeting id: the first 128 bits of an HMAC-SHA256 under the pair secret, which
    // only the two devices can work out.
    static QString rendezvousId(const QByteArray& secret, const QString& ownerDeviceId);

    // This device's meeting id, drawn and stored the first time.
    virtual QCoro::Task<QString> ownMeetingId() = 0;
    // Draws and stores a new meeting id for this device (the old one is held by someone else, or
    // known to a device no longer paired) and marks every device that met at the old one stale.
    virtual QCoro::Task<QString> move() = 0;
    // The paired devices whose records are stale.
    virtual QCoro::Task<QStringList> untoldDevices() = 0;
    // What is known about the device; an empty record when nothing is.
    virtual MeetingRecord recordOf(const QString& deviceId) const = 0;
    // The device whose meeting id this is, when one is known.
    virtual std::optional<QString> deviceWithMeetingId(const QString& meetingId) const = 0;

    // What an update found stored for a device, and what it left there.
    struct Change {
        MeetingRecord before;
        MeetingRecord after;
    };
    // The record to keep, from the one stored now and this device's meeting id as stored now
    // (empty when none is).
    using Update = std::function<MeetingRecord(const MeetingRecord& stored, const QString& ownMeetingId)>;
    // Changes the device's record: `update` reads it and this device's meeting id in the same
    // turn as it writes, after every writer before it has stored its part, so a change made
    // meanwhile (a move's mark) is seen, never written over. No writer hands in a record read
    // earlier.
    virtual QCoro::Task<Change> update(QString deviceId, Update update) = 0;
    // Whether a paired device may still dial this one, or be dialled, at "MW-<device id>": one
    // that has not moved (or whose list cannot be read) keeps the old form open.
    virtual QCoro::Task<bool> anyOnOldForm() = 0;
};

// Kept in memory only: for a program whose pairings do not outlive it, and for tests.
class MemoryMeetingBook : public MeetingBook {
public:
    // `pairedDevices` lists the paired devices; without it every device counts as not moved.
    explicit MemoryMeetingBook(std::function<QStringList()> pairedDevices = {});

    QCoro::Task<QString> ownMeetingId() override;
    QCoro::Task<QString> move() override;
    QCoro::Task<QStringList> untoldDevices() override;
    MeetingRecord recordOf(const QString& deviceId) const override;
    std::optional<QString> deviceWithMeetingId(const QString& meetingId) const override;
    QCoro::Task<Change> update(QString deviceId, Update update) override;
    QCoro::Task<bool> anyOnOldForm() override;

private:
    std::function<QStringList()> pairedDevices_;
    QString own_;
    QHash<QString, MeetingRecord> records_;
};

// Kept in the secret store, which never puts a secret into a package or an export: this
// device's meeting id under one key, what it knows of every paired device under another. Every
// writer, of any book over the same store and of the static calls, takes its turn in the store's
// queue (MeetingWrites) and reads what it changes inside that turn, so none writes back records
// another is still storing, nor a record computed from what was stored before another's turn.
class SecretMeetingBook : public MeetingBook {
public:
    SecretMeetingBook(std::shared_ptr<SecretStore> secrets, std::shared_ptr<PairedDeviceStore> paired);

    QCoro::Task<QString> ownMeetingId() override;
    QCoro::Task<QString> move() override;
    QCoro::Task<QStringList> untoldDevices() override;
    MeetingRecord recordOf(const QString& deviceId) const override;
    std::optional<QString> deviceWithMeetingId(const QString& meetingId) const override;
    QCoro::Task<Change> update(QString deviceId, Update update) override;
    QCoro::Task<bool> anyOnOldForm() override;

    // Forgets what is known of the device (it was removed, or is being paired anew): a new
    // pairing starts from the old form and moves again at its first sync.
    static QCoro::Task<void> forget(std::shared_ptr<SecretStore> secrets, QString deviceId);
    // A paired device was removed: it knows this device's meeting id, so this device moves
    // (the devices still paired are told at their next proven exchange). Nothing when this
    // device never had one.
    static QCoro::Task<void> moveAway(std::shared_ptr<SecretStore> secrets);

private:
    static Json records(const SecretStore& secrets);
    // The writers themselves, each run in its turn of the store's queue (MeetingWrites): each
    // reads the records, changes its part and writes the whole back.
    static QCoro::Task<QString> ownMeetingIdNow(std::shared_ptr<SecretStore> secrets);
    static QCoro::Task<QString> moveNow(std::shared_ptr<SecretStore> secrets);
    static QCoro::Task<void> moveAwayNow(std::shared_ptr<SecretStore> secrets);
    static QCoro::Task<Change> updateNow(
        std::shared_ptr<SecretStore> secrets, QString deviceId, Update update);
    static QCoro::Task<void> forgetNow(std::shared_ptr<SecretStore> secrets, QString deviceId);

    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<PairedDeviceStore> paired_;
};
