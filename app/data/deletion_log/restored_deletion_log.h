#pragma once

#include "data/deletion_log/killer_file.h"

#include <QString>

#include <optional>

// The deletion log that goes with the data a restore puts in place. Every restore names it, so
// every overwrite follows one rule: a log that came with the data replaces this device's, and
// data that came without one keeps this device's log whole. Both are decided before the live
// data is touched.
class RestoredDeletionLog {
public:
    // Data that came with a log of its own (already held to the bounds below).
    static RestoredDeletionLog of(KillerFile log);
    // Data that came without a log: this device's stays as it is, nothing dropped.
    static RestoredDeletionLog keepLocal();
    // A backup file of this device's own holds no log of what was deleted since; the data goes
    // back to that point with an empty one, so the replay of a later sync cannot delete what the
    // user has just restored. (Sync stays paused after such a restore until the user resumes it.)
    static RestoredDeletionLog forBackupFile();
    // A log that arrived from elsewhere with the data (a peer's overwrite, the cloud's log
    // object, a package). Absent or blank text, or text that is not a JSON array, means no log
    // came with the data. Anything else goes through the bounds of every log from elsewhere:
    // unreadable tombstones are dropped, times are held to (0, now + the clock skew], and the
    // result is trimmed to the size limit.
    static RestoredDeletionLog fromIncoming(const std::optional<QString>& text);
    // The same for a log read already (KillerFile::parseList): none when none came.
    static RestoredDeletionLog fromIncomingLog(const std::optional<KillerFile>& sent);

    // Whether the restore replaces this device's log with `log()`.
    bool replacesLocal() const { return log_.has_value(); }
    // The replacing log; empty when this device's is kept.
    KillerFile log() const { return log_.value_or(KillerFile()); }

private:
    RestoredDeletionLog() = default;

    std::optional<KillerFile> log_;
};
