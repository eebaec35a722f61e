#pragma once

#include "support/child_device_process.h"

#include <QString>

// One simulated device for the cloud tests: a child copy of this test program with a data root,
// provider container and deletion log of its own (the deletion log is one per process).
class CosDeviceProcess : public ChildDeviceProcess {
public:
    // The environment that turns a started copy into a device: its cloud device name and the
    // local COS server it syncs with.
    static constexpr const char* kNameVariable = "MORROWICK_COS_DEVICE_NAME";
    static constexpr const char* kEndpointVariable = "MORROWICK_COS_DEVICE_ENDPOINT";

    CosDeviceProcess(const QString& name, const QString& endpoint);

private:
    static QProcessEnvironment environment(const QString& name, const QString& endpoint);
};
