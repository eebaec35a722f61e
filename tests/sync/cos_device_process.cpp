#include "sync/cos_device_process.h"

namespace {

QProcessEnvironment deviceEnvironment(const QString& name, const QString& endpoint)
{
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(CosDeviceProcess::kNameVariable), name);
    env.insert(QString::fromLatin1(CosDeviceProcess::kEndpointVariable), endpoint);
    return env;
}

} // namespace

CosDeviceProcess::CosDeviceProcess(const QString& name, const QString& endpoint)
    : DeviceProcess(name, QStringLiteral("CosDeviceChild.*"), deviceEnvironment(name, endpoint))
{
}
