#include "data/deletion_log/log_merge.h"

#include "base/clock.h"

#include <algorithm>
#include <limits>
#include <map>

namespace LogMerge {

namespace {

} // namespace

qint64 latestStampMs(const KillerFile& log)
{
    // The deletions' times only: the stamps a sight holds are versions, held alike on every
    // device as their writers wrote them, and a far one among them is no time this device saw.
    qint64 latest = 0;
    for (const KillerRecord& r : log.records())
        latest = std::max(latest, r.deletedAt());
    return latest;
}

KillerFile merged(const KillerFile& mine, const KillerFile& other, qint64 knownMs)
{
    const qint64 now = std::max({ Clock::instance().nowMs(), knownMs, latestStampMs(mine) });
    const qint64 latest = now > std::numeric_limits<qint64>::max() - KillerFile::kClockSkewMs
        ? std::numeric_limits<qint64>::max()
        : now + KillerFile::kClockSkewMs;
    // What a tombstone saw of this device is held to what this device has written, and the
    // stamps it saw to the same bound as its time: a stamp far ahead would cover every edit
    // made here for years. One already held here of the same deletion keeps what it holds.
    auto bounded = [latest](const KillerRecord& r, const KillerRecord* known) {
        KillerRecord held = r.deletedAt() > latest ? r.withDeletedAt(latest) : r;
        if (held.seen()) {
            const SeenWrites* knownSight = known && known->seen() ? &*known->seen() : nullptr;
            held = held.withSeen(held.seen()->boundedByThisDevice().heldTo(latest, knownSight));
        }
        return held;
    };
    std::map<QString, KillerRecord> byKey;
    for (const KillerRecord& r : mine.records()) {
        if (r.deletedAt() <= 0)
            continue;
        byKey.insert_or_assign(r.identityKey(), r);
    }
    for (const KillerRecord& r : other.records()) {
        if (r.deletedAt() <= 0)
            continue;
        auto it = byKey.find(r.identityKey());
        const KillerRecord held = bounded(r, it == byKey.end() ? nullptr : &it->second);
        if (it == byKey.end()) {
            byKey.emplace(r.identityKey(), held);
        } else if (r.deletedAt() > latest) {
            // The stored time stays; what the far-dated one saw still counts.
            it->second = it->second.unitedWith(held).withDeletedAt(it->second.deletedAt());
        } else {
            // Both deletions happened: the later time, and what either had seen.
            it->second = it->second.unitedWith(held);
        }
    }
    std::vector<KillerRecord> merged;
    merged.reserve(byKey.size());
    for (auto& [key, r] : byKey)
        merged.push_back(std::move(r));
    std::stable_sort(merged.begin(), merged.end(),
        [](const KillerRecord& a, const KillerRecord& b) { return a.deletedAt() < b.deletedAt(); });
    return KillerFile(std::move(merged));
}

} // namespace LogMerge
