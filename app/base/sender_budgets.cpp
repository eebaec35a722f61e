#include "base/sender_budgets.h"

#include <algorithm>

SenderBudgets::SenderBudgets(Limits limits)
    : limits_(limits)
{
    overflow_.tokens = limits_.burstBytes;
    unnamed_.tokens = limits_.burstBytes;
}

qsizetype SenderBudgets::pendingBytes() const
{
    qsizetype total = unnamed_.pending + overflow_.pending;
    for (const Bucket& bucket : senders_)
        total += bucket.pending;
    return total;
}

void SenderBudgets::refill(Bucket& bucket, qint64 nowMs) const
{
    if (nowMs <= bucket.filledAt)
        return;
    const qsizetype missing = limits_.burstBytes - bucket.tokens;
    // Past the time a full refill takes, the bucket is full: no product of a long pause and the
    // rate is ever formed.
    const qint64 fullAfterMs = limits_.bytesPerSecond > 0 ? missing * 1000 / limits_.bytesPerSecond + 1 : 0;
    const qint64 elapsedMs = nowMs - bucket.filledAt;
    if (elapsedMs >= fullAfterMs) {
        bucket.tokens = limits_.burstBytes;
        bucket.filledAt = nowMs;
        return;
    }
    // In thousandths of a byte: what the time since the last fill earned, whole bytes and the
    // part of one.
    const qint64 earnedMilli = elapsedMs * limits_.bytesPerSecond;
    const qsizetype earned = qsizetype(earnedMilli / 1000);
    if (earned <= 0)
        return;
    bucket.tokens += std::min(earned, missing);
    // The time that earned the part of a byte stays with the bucket, in whole milliseconds
    // rounded down; the rest of the time is spent. So the same time is never paid twice,
    // however many texts come within one millisecond.
    bucket.filledAt = nowMs - (earnedMilli % 1000) / limits_.bytesPerSecond;
}

bool SenderBudgets::idle(const Bucket& bucket) const
{
    return bucket.pending == 0 && bucket.tokens >= limits_.burstBytes;
}

bool SenderBudgets::makeRoom(qint64 nowMs)
{
    // Under a crowd of newcomers the look-over costs one pass a millisecond, not one a text.
    if (nowMs == noRoomAtMs_)
        return false;
    bool freed = false;
    for (auto it = senders_.begin(); it != senders_.end();) {
        refill(*it, nowMs);
        if (!it->reserved && idle(*it)) {
            it = senders_.erase(it);
            freed = true;
        } else {
            ++it;
        }
    }
    if (!freed)
        noRoomAtMs_ = nowMs;
    return freed;
}

qsizetype SenderBudgets::sharedPart(qsizetype pending) const
{
    return std::max<qsizetype>(0, pending - limits_.reservedPendingBytes);
}

std::optional<SenderBudgets::Charge> SenderBudgets::charge(
    Bucket& bucket, Charge::Bucket kind, const QByteArray& sender, qsizetype bytes, qint64 nowMs)
{
    refill(bucket, nowMs);
    // Each length is compared with the room left, never added to what is held.
    if (bytes > bucket.tokens || bytes > limits_.pendingBytes - bucket.pending)
        return std::nullopt;
    const qsizetype sharedGrowth = sharedPart(bucket.pending + bytes) - sharedPart(bucket.pending);
    if (sharedGrowth > limits_.sharedPendingBytes - sharedUsed_)
        return std::nullopt;
    bucket.tokens -= bytes;
    bucket.pending += bytes;
    sharedUsed_ += sharedGrowth;
    return Charge { kind, sender, bytes };
}

std::optional<SenderBudgets::Charge> SenderBudgets::take(
    const std::optional<QByteArray>& sender, qsizetype bytes, qint64 nowMs)
{
    if (bytes < 0)
        return std::nullopt;
    bytes = std::max(bytes, limits_.minChargeBytes);
    if (!sender) {
        refill(unnamed_, nowMs);
        if (bytes > unnamed_.tokens || bytes > limits_.unnamedPendingBytes - unnamed_.pending)
            return std::nullopt;
        unnamed_.tokens -= bytes;
        unnamed_.pending += bytes;
        return Charge { Charge::Bucket::unnamed, {}, bytes };
    }
    auto found = senders_.find(*sender);
    if (found == senders_.end()) {
        const qsizetype unreserved = senders_.size() - qsizetype(reservedOrder_.size());
        if (unreserved >= limits_.maxSenders && !makeRoom(nowMs))
            return charge(overflow_, Charge::Bucket::overflow, {}, bytes, nowMs);
        found = senders_.insert(*sender, Bucket { limits_.burstBytes, nowMs, 0 });
    }
    return charge(*found, Charge::Bucket::sender, *sender, bytes, nowMs);
}

void SenderBudgets::release(const Charge& charge)
{
    Bucket* bucket = nullptr;
    switch (charge.bucket) {
    case Charge::Bucket::unnamed:
        unnamed_.pending -= std::min(charge.bytes, unnamed_.pending);
        return;
    case Charge::Bucket::overflow:
        bucket = &overflow_;
        break;
    case Charge::Bucket::sender: {
        // A sender with bytes waiting is never forgotten; after clear() there is nothing to give.
        const auto found = senders_.find(charge.sender);
        if (found == senders_.end())
            return;
        bucket = &*found;
        break;
    }
    }
    const qsizetype bytes = std::min(charge.bytes, bucket->pending);
    sharedUsed_ -= sharedPart(bucket->pending) - sharedPart(bucket->pending - bytes);
    bucket->pending -= bytes;
}

void SenderBudgets::reserve(const QByteArray& sender)
{
    if (limits_.maxReserved <= 0)
        return;
    auto found = senders_.find(sender);
    if (found != senders_.end() && found->reserved)
        return;
    if (qsizetype(reservedOrder_.size()) >= limits_.maxReserved) {
        // Back among the others, as a sender that just came: forgotten once it is paid up.
        const auto oldest = senders_.find(reservedOrder_.front());
        if (oldest != senders_.end())
            oldest->reserved = false;
        reservedOrder_.pop_front();
    }
    if (found == senders_.end())
        found = senders_.insert(sender, Bucket { limits_.burstBytes, 0, 0 });
    found->reserved = true;
    reservedOrder_.push_back(sender);
}

bool SenderBudgets::isReserved(const QByteArray& sender) const
{
    const auto found = senders_.constFind(sender);
    return found != senders_.cend() && found->reserved;
}

void SenderBudgets::clear()
{
    senders_.clear();
    reservedOrder_.clear();
    overflow_ = Bucket { limits_.burstBytes, 0, 0 };
    unnamed_ = Bucket { limits_.burstBytes, 0, 0 };
    sharedUsed_ = 0;
    noRoomAtMs_ = -1;
}
