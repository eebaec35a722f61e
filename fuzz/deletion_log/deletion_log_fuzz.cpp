// Reads any text as a deletion log, as stored here or received from a peer. Reading never
// fails; what it reads must write back to text that reads the same. Merged into itself it
// leaves only times after 0 and none past what it recorded (its own tombstones stay as
// recorded); taken in from elsewhere, none past the clock skew beyond now. Either writes back
// the same way, and trimming keeps the text within its limit.
#include "base/clock.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/log_merge.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    KillerFile log = KillerFile::parse(text);
    if (KillerFile::parse(log.toJsonText()) != log)
        std::abort();
    KillerFile merged = log;
    merged.merge(log);
    const qint64 now = Clock::instance().nowMs();
    const qint64 latest = std::max(now, LogMerge::latestStampMs(log));
    const qint64 recorded = latest > std::numeric_limits<qint64>::max() - KillerFile::kClockSkewMs
        ? std::numeric_limits<qint64>::max()
        : latest + KillerFile::kClockSkewMs;
    for (const KillerRecord& record : merged.records())
        if (record.deletedAt() <= 0 || record.deletedAt() > recorded)
            std::abort();
    if (KillerFile::parse(merged.toJsonText()) != merged)
        std::abort();
    const KillerFile taken = LogMerge::merged(KillerFile(), log, 0);
    const qint64 takenBound = Clock::instance().nowMs() + KillerFile::kClockSkewMs;
    for (const KillerRecord& record : taken.records())
        if (record.deletedAt() <= 0 || record.deletedAt() > takenBound)
            std::abort();
    if (KillerFile::parse(taken.toJsonText()) != taken)
        std::abort();
    merged.trimToLimit();
    if (merged.toJsonText().toUtf8().size() > KillerFile::kMaxBytes)
        std::abort();
    return 0;
}
