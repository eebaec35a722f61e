#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment that turns a started copy of this test program into one device of the
// two-device tests, and the fixed values both sides share.
namespace two_devices {

// The device's name ("甲" or "乙").
inline constexpr const char* kNameVariable = "MORROWICK_TWO_DEVICE_NAME";
// The folder the device keeps its data in (its own MORROWICK_HOME).
inline constexpr const char* kRootVariable = "MORROWICK_TWO_DEVICE_ROOT";
// Where the local servers listen.
inline constexpr const char* kAiUrlVariable = "MORROWICK_TWO_DEVICE_AI_URL";
inline constexpr const char* kCosEndpointVariable = "MORROWICK_TWO_DEVICE_COS";
inline constexpr const char* kSignalingPortVariable = "MORROWICK_TWO_DEVICE_SIGNALING_PORT";

// The child test that serves one device.
inline constexpr const char* kChildTest = "TwoDeviceChild.*";
// The key the local signalling server is started with.
inline constexpr const char* kSignalingKey = "morrowick-two-devices";
// The API key both devices use with the local AI server.
inline constexpr const char* kApiKey = "sk-two-devices-0123456789abcdef";

// A file in the device's data root holding how many milliseconds its clock is off (negative:
// behind), read at each start: the user set that device's clock wrong.
inline constexpr const char* kClockShiftFile = "two-device-clock-shift";
// The exit code of a device that dies on purpose, without its quit steps (a crash).
inline constexpr int kDiedExitCode = 86;

// The environment of device `name` keeping its data in `root`.
inline QProcessEnvironment deviceEnvironment(const QString& name, const QString& root, const QString& aiUrl,
    const QString& cosEndpoint, int signalingPort)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kNameVariable), name);
    env.insert(QString::fromLatin1(kRootVariable), root);
    env.insert(QString::fromLatin1(kAiUrlVariable), aiUrl);
    env.insert(QString::fromLatin1(kCosEndpointVariable), cosEndpoint);
    env.insert(QString::fromLatin1(kSignalingPortVariable), QString::number(signalingPort));
    return env;
}

} // namespace two_devices
