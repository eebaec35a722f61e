#pragma once

#include <QtGlobal>

// Caps on what an imported full-data package may inflate to.
struct FullDataImportLimits {
    qint64 maxDatabaseBytes = qint64(4) * 1024 * 1024 * 1024;
    qint64 maxPrefsBytes = 16 * 1024 * 1024;
    // As a peer's or the bucket's log is read: a saved log is at most 768 KiB.
    qint64 maxDeletionLogBytes = qint64(1) << 20;
};
