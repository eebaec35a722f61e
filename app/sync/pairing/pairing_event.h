#pragma once

#include "sync/pairing/peer_info.h"

#include <QString>

#include <variant>

// What moves a pairing state machine.

struct GenerateCode { };
struct PeerConnected {
    PeerInfo peer;
    // The six digits both users compare (see PairingAwaitingPeerConfirm).
    QString comparisonCode;
};
// This device's user confirmed.
struct LocalConfirmed { };
// The other device's confirmation arrived.
struct RemoteConfirmed { };
struct RejectPairing {
    QString reason;
};
struct ResetPairing { };

using PairingEvent
    = std::variant<GenerateCode, PeerConnected, LocalConfirmed, RemoteConfirmed, RejectPairing, ResetPairing>;

// The kind's name ("GenerateCode").
QString pairingEventName(const PairingEvent& event);
