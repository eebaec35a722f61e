/*
 * Creates and loads this device's id and name. loadOrCreate() reads both from the preferences,
 * fills in a missing part through the generators and returns only once each new part is stored.
 */
#include "core/local_identity.h"

#include "base/clock.h"
#include "platform/shared_preferences.h"

#include <QRandomGenerator>

#include <algorithm>

QString LocalIdentity::newDeviceId(qint64 micros)
{
    // Base 36 keeps the id short: 35 gives "dev-z" and 36 gives "dev-10".
    return QStringLiteral("dev-") + QString::number(micros, 36);
}

QString LocalIdentity::newDeviceName()
{
    QString name = QStringLiteral("Morrowin");
    for (int i = 0; i < 4; ++i)
        name += QString::number(QRandomGenerator::global()->bounded(10));
    return name;
}

QString LocalIdentity::fitName(const QString& name)
{
    qsizetype length = std::min(name.size(), kMaxNameLength);
    // With 63 plain characters followed by a surrogate pair, the cut at 64 would keep only the
    // pair's first half, so the length drops to 63.
    if (length < name.size() && name.at(length - 1).isHighSurrogate())
        --length;
    return name.left(length);
}

QCoro::Task<LocalIdentity> LocalIdentity::loadOrCreate(std::shared_ptr<SharedPreferences> prefs)
{
    LocalIdentity identity;
    identity.deviceId = prefs->getString(deviceIdKey()).value_or(QString());
    if (identity.deviceId.isEmpty()) {
        identity.deviceId = newDeviceId(Clock::instance().nowMicros());
        const bool saved = co_await prefs->setString(deviceIdKey(), identity.deviceId);
        if (!saved)
            throw IdentitySaveError("无法保存本机设备标识");
    }
    // A name stored by an earlier build may be longer than a hello carries.
    identity.deviceName = fitName(prefs->getString(deviceNameKey()).value_or(QString()));
    // Only a newly made name is stored; a shortened one is not written back.
    if (identity.deviceName.isEmpty()) {
        identity.deviceName = newDeviceName();
        const bool saved = co_await prefs->setString(deviceNameKey(), identity.deviceName);
        if (!saved)
            throw IdentitySaveError("无法保存本机设备名称");
    }
    co_return identity;
}
