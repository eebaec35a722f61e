#include "core/local_identity.h"

#include "base/clock.h"
#include "platform/shared_preferences.h"

#include <QRandomGenerator>

QString LocalIdentity::newDeviceId(qint64 micros)
{
    return QStringLiteral("dev-") + QString::number(micros, 36);
}

QString LocalIdentity::newDeviceName()
{
    QString name = QStringLiteral("Morrowin");
    for (int i = 0; i < 4; ++i)
        name += QString::number(QRandomGenerator::global()->bounded(10));
    return name;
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
    identity.deviceName = prefs->getString(deviceNameKey()).value_or(QString());
    if (identity.deviceName.isEmpty()) {
        identity.deviceName = newDeviceName();
        const bool saved = co_await prefs->setString(deviceNameKey(), identity.deviceName);
        if (!saved)
            throw IdentitySaveError("无法保存本机设备名称");
    }
    co_return identity;
}
