// Reads any text as a deletion log, as stored here or received from a peer. Reading never
// fails; what it reads must write back to text that reads the same, a merge leaves only times
// after 0 and at most the clock skew past now and writes back the same way, and trimming keeps
// the text within its limit.
#include "base/clock.h"
#include "data/deletion_log/killer_file.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    KillerFile log = KillerFile::parse(text);
    if (KillerFile::parse(log.toJsonText()) != log)
        std::abort();
    KillerFile merged = log;
    merged.merge(log);
    const qint64 latest = Clock::instance().nowMs() + KillerFile::kClockSkewMs;
    for (const KillerRecord& record : merged.records())
        if (record.deletedAt() <= 0 || record.deletedAt() > latest)
            std::abort();
    if (KillerFile::parse(merged.toJsonText()) != merged)
        std::abort();
    merged.trimToLimit();
    if (merged.toJsonText().toUtf8().size() > KillerFile::kMaxBytes)
        std::abort();
    return 0;
}
