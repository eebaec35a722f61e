/*
 * Names pairing states and events by using the variant's index to look up a fixed table.
 */
#include "sync/pairing/pairing_event.h"
#include "sync/pairing/pairing_state.h"

#include <array>

QString pairingStateName(const PairingState& state)
{
    static const std::array<const char*, 6> names { "PairingIdle", "PairingWorking", "PairingCodeGenerated",
        "PairingAwaitingPeerConfirm", "PairingPaired", "PairingRejected" };
    static_assert(std::variant_size_v<PairingState> == 6);
    return QLatin1String(names.at(state.index()));
}

QString pairingEventName(const PairingEvent& event)
{
    static const std::array<const char*, 6> names { "GenerateCode", "PeerConnected", "LocalConfirmed",
        "RemoteConfirmed", "RejectPairing", "ResetPairing" };
    // Catches an added or removed alternative but not a reordered one, so the table must follow
    // the variant's order: RemoteConfirmed has index 3.
    static_assert(std::variant_size_v<PairingEvent> == 6);
    return QLatin1String(names.at(event.index()));
}
