#pragma once

#include <QString>

// Which of this device's lasting registrations: "MW-<device id>", "MW-MEET-<meeting id>", or the
// rendezvous kept for one paired device.
struct RegistrationRoute {
    enum Kind { legacy, meeting, rendezvous };
    Kind kind = meeting;
    // The paired device a rendezvous is kept for; empty for the other two.
    QString deviceId;
    bool operator==(const RegistrationRoute&) const = default;
};
