#pragma once

#include "data/deletion_log/killer_file.h"

#include <QtGlobal>

// The union of this device's deletion log with one from elsewhere (KillerFile::merge is this
// with nothing known), bounded by what this device knows of time: every tombstone the other
// log brings is dated after 0 and at most the allowed skew past the later of now, `knownMs`
// (the latest stamp the live tables hold) and the latest time this log records; one dated at or
// before 0 is dropped, one dated later is taken at that bound (SeenWrites::heldTo says which of
// its sight's stamps are times; the edit stamps are versions, held alike everywhere). This log's own
// tombstones stay as recorded (only one dated at or before 0 goes): they were held when they
// came in, and a clock set back since (a dual-boot clock, a reset battery) must not lower what
// this device's deletions saw, or they would no longer cover what they took.
namespace LogMerge {

// The latest time `log`'s tombstones record: their deletion times; 0 when none.
qint64 latestStampMs(const KillerFile& log);

KillerFile merged(const KillerFile& mine, const KillerFile& other, qint64 knownMs);

} // namespace LogMerge
