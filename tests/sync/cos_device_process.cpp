/*
 * Prepares a child device by adding its name and server endpoint to a copy of this process's
 * environment and passing on the pattern that selects CosDeviceChild.
 */
#include "sync/cos_device_process.h"

CosDeviceProcess::CosDeviceProcess(const QString& name, const QString& endpoint)
    : ChildDeviceProcess(name, environment(name, endpoint), QStringLiteral("CosDeviceChild.*"))
{
}

QProcessEnvironment CosDeviceProcess::environment(const QString& name, const QString& endpoint)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kNameVariable), name);
    env.insert(QString::fromLatin1(kEndpointVariable), endpoint);
    return env;
}
