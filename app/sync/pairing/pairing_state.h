#pragma once

#include "sync/paired_device.h"
#include "sync/pairing/peer_info.h"

#include <QString>

#include <variant>

// Where a pairing attempt stands, as the pairing panel shows it.

struct PairingIdle {
    bool operator==(const PairingIdle&) const = default;
};

// A step is running; only the service announces it, the machine never holds it.
struct PairingWorking {
    QString message;
    bool operator==(const PairingWorking&) const = default;
};

// The code to show; "inbound" on the joining device once the other side introduced itself.
struct PairingCodeGenerated {
    QString code;
    bool operator==(const PairingCodeGenerated&) const = default;
};

// The other device introduced itself. Both users have to confirm; the flags say who has.
struct PairingAwaitingPeerConfirm {
    PeerInfo peer;
    // Six digits from both nonces and both certificates of the channel. Both devices show the
    // same ones unless something sits between them; the users compare them before confirming.
    QString comparisonCode;
    bool confirmedHere = false;
    bool confirmedThere = false;

    bool bothConfirmed() const { return confirmedHere && confirmedThere; }
    bool operator==(const PairingAwaitingPeerConfirm&) const = default;
};

struct PairingPaired {
    PairedDevice device;
    bool operator==(const PairingPaired&) const = default;
};

struct PairingRejected {
    QString reason;
    bool operator==(const PairingRejected&) const = default;
};

using PairingState = std::variant<PairingIdle, PairingWorking, PairingCodeGenerated,
    PairingAwaitingPeerConfirm, PairingPaired, PairingRejected>;

// The kind's name ("PairingPaired").
QString pairingStateName(const PairingState& state);
