#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

class SharedPreferences;

// The identity could not be stored.
class IdentitySaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// This device: an id that never changes once created and a name the user may edit.
struct LocalIdentity {
    QString deviceId;
    QString deviceName;

    static QString deviceIdKey() { return QStringLiteral("morrowick.device_id"); }
    static QString deviceNameKey() { return QStringLiteral("morrowick.device_name"); }

    // "dev-" and the microseconds since the epoch in base 36 (0-9, a-z).
    static QString newDeviceId(qint64 micros);
    // "Morrowin" and four random decimal digits.
    static QString newDeviceName();

    // The longest name a pairing hello carries, and so the longest this device gives itself.
    static constexpr qsizetype kMaxNameLength = 64;
    // `name` cut to that length, a surrogate pair never split.
    static QString fitName(const QString& name);

    // Reads the stored identity, creating and storing whichever part is missing or empty.
    static QCoro::Task<LocalIdentity> loadOrCreate(std::shared_ptr<SharedPreferences> prefs);

    bool operator==(const LocalIdentity&) const = default;
};
