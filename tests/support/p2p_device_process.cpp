/*
 * Hands a device its identity, signalling port and peers through variables added to a copy of this
 * process's environment.
 */
#include "support/p2p_device_process.h"

P2pDeviceProcess::P2pDeviceProcess(
    const QString& deviceId, int signalingPort, const QStringList& peers, const QString& program)
    : ChildDeviceProcess(
        deviceId, environment(deviceId, signalingPort, peers), QStringLiteral("P2pDeviceChild.*"), program)
{
}

// Static, because the constructor calls it before the base class exists.
QProcessEnvironment P2pDeviceProcess::environment(
    const QString& deviceId, int signalingPort, const QStringList& peers)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kIdVariable), deviceId);
    env.insert(QString::fromLatin1(kPortVariable), QString::number(signalingPort));
    // Peers a and b become "a,b"; no peers give an empty value.
    env.insert(QString::fromLatin1(kPeersVariable), peers.join(QLatin1Char(',')));
    return env;
}
