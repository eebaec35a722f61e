#pragma once

#include "base/json.h"

#include <QString>

// The identity a device announces in its hello.
struct PeerInfo {
    QString deviceId;
    QString deviceName;

    // {"deviceId", "deviceName"}
    Json toJson() const;
    // Both keys must hold text; throws PairingFormatError otherwise.
    static PeerInfo fromJson(const Json& json);

    bool operator==(const PeerInfo&) const = default;
};
