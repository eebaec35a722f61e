#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One object of the cloud listing.
struct CosObject {
    QString key;
    // In UTC; none when the listing's time did not parse.
    std::optional<QDateTime> lastModified;
    // Bytes; 0 when the listing's size did not parse.
    qint64 size = 0;

    // The part of the key after its last "/".
    QString fileName() const;
    // The third part of the key split at "/" (the device folder of a backup), or "未知设备".
    QString deviceTag() const;

    bool operator==(const CosObject&) const = default;
};
