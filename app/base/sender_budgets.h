#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <deque>
#include <optional>

// What each sender on a link that many share may cost: the bytes it sends per second (a bucket
// that refills) and the bytes of it waiting to be read. One sender past its budget loses only
// its own texts; the others, however many, keep theirs.
//
// Senders are named by the link (a relay's source field); texts without a name come from the
// link's own end, which has a bucket of the same rate and size of its own and its own bound on
// what may wait: its texts never pay for another's excess, nor pass without paying. Every text
// costs at least minChargeBytes, so a flood of empty texts is bounded by number as well as by
// bytes. The senders held are
// bounded: a sender whose bucket is full again and who has nothing waiting is forgotten (it
// would start afresh with the same budget), and while every place is taken by a sender still
// in debt, newcomers share one overflow budget of the same size. So to push a newcomer into the
// overflow, maxSenders senders would each have to keep sending at their full rate at once.
//
// A sender the owner knows (one that proved itself, or one it is waiting to hear from) is given
// a reserved place: it is never forgotten, never counted among the maxSenders places and never
// sent to the overflow, so however many strangers fill the table its texts are charged to its
// own budget. The reserved places are bounded too: past maxReserved, the oldest reservation
// ends and that sender takes its chances with the rest.
class SenderBudgets {
public:
    struct Limits {
        // The bucket's refill, and its size: what one sender may send at once.
        qsizetype bytesPerSecond = 64 * 1024;
        qsizetype burstBytes = 128 * 1024;
        // What of one sender may wait, at most...
        qsizetype pendingBytes = 128 * 1024;
        // ...of which this much is its own, whatever the others hold...
        qsizetype reservedPendingBytes = 16 * 1024;
        // ...and the rest comes from this, shared by all senders.
        qsizetype sharedPendingBytes = 4 * 1024 * 1024;
        // Senders held at once; the rest share the overflow.
        int maxSenders = 1024;
        // Reserved places, held beside those.
        int maxReserved = 16;
        // What of the link's own texts may wait.
        qsizetype unnamedPendingBytes = 1024 * 1024;
        // What a text costs at least, however short: 256 texts a second at the rate above.
        qsizetype minChargeBytes = 256;
    };

    // Whose budget a taken text was charged to; handed back to release() once it was read.
    struct Charge {
        enum class Bucket { unnamed, sender, overflow };
        Bucket bucket = Bucket::unnamed;
        QByteArray sender;
        qsizetype bytes = 0;
    };

    explicit SenderBudgets(Limits limits);

    const Limits& limits() const { return limits_; }

    // Charges `bytes` (at least minChargeBytes) from `sender` (none: the link's own) at `nowMs`
    // (any clock that only goes forward) and counts them as waiting; none when its budget does
    // not hold them, and then nothing was charged.
    std::optional<Charge> take(const std::optional<QByteArray>& sender, qsizetype bytes, qint64 nowMs);
    // The charged text was read (or thrown away): its bytes no longer wait.
    void release(const Charge& charge);
    // Gives the sender a reserved place (its bucket as it stands, or a full one); the oldest
    // reservation ends when all are taken. Reserving a sender again keeps its place.
    void reserve(const QByteArray& sender);
    bool isReserved(const QByteArray& sender) const;
    // Forgets every sender, every reservation and every waiting byte.
    void clear();

    // Senders held right now (the overflow not counted).
    int heldSenders() const { return int(senders_.size()); }
    // Bytes waiting, of all senders and the link's own.
    qsizetype pendingBytes() const;

private:
    struct Bucket {
        qsizetype tokens = 0;
        qint64 filledAt = 0;
        qsizetype pending = 0;
        bool reserved = false;
    };

    void refill(Bucket& bucket, qint64 nowMs) const;
    bool idle(const Bucket& bucket) const;
    // Finds room for one more sender: drops every idle one. False when none was; then the
    // senders are not looked over again within the same millisecond.
    bool makeRoom(qint64 nowMs);
    std::optional<Charge> charge(
        Bucket& bucket, Charge::Bucket kind, const QByteArray& sender, qsizetype bytes, qint64 nowMs);
    // What of a sender's waiting bytes comes out of the shared part.
    qsizetype sharedPart(qsizetype pending) const;

    Limits limits_;
    QHash<QByteArray, Bucket> senders_;
    Bucket overflow_;
    // The link's own.
    Bucket unnamed_;
    // The reserved senders, oldest first.
    std::deque<QByteArray> reservedOrder_;
    qsizetype sharedUsed_ = 0;
    qint64 noRoomAtMs_ = -1;
};
