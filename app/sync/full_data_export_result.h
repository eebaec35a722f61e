#pragma once

#include <QByteArray>
#include <QString>

// A full-data package ready to be saved.
struct FullDataExportResult {
    QString suggestedFileName;
    QByteArray bytes;
    int prefsCount = 0;
};
