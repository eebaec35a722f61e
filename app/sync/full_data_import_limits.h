#pragma once

#include "data/deletion_log/killer_file.h"

#include <QtGlobal>

// Caps on what an imported full-data package may inflate to.
struct FullDataImportLimits {
    qint64 maxDatabaseBytes = qint64(4) * 1024 * 1024 * 1024;
    qint64 maxPrefsBytes = 16 * 1024 * 1024;
    // As a peer's or the bucket's log is read: more than any device writes.
    qint64 maxDeletionLogBytes = KillerFile::kIncomingMaxBytes;
};
