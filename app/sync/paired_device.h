#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

// A device this one has been paired with.
struct PairedDevice {
    QString deviceId;
    QString deviceName;
    QDateTime pairedAt;

    // {"deviceId", "deviceName", "pairedAt"}; the time is written in UTC ending in "Z".
    Json toJson() const;
    // Throws std::invalid_argument on a missing or non-text member or an unreadable time.
    static PairedDevice fromJson(const Json& json);

    // ISO 8601 reading: a time without an offset is local time.
    static std::optional<QDateTime> parseIsoTime(const QString& text);
    static QString formatUtc(const QDateTime& time);

    bool operator==(const PairedDevice&) const = default;
};
