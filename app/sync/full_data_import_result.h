#pragma once

#include <QtGlobal>

// What a full-data import brought back.
struct FullDataImportResult {
    qint64 dbBytes = 0;
    int prefsRestored = 0;
    bool hadPrefs = false;
};
