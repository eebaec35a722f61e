/*
 * Moves a pairing attempt from state to state. transition() first tests the two events accepted in
 * every state, then those tied to one state, and throws for whatever is left. confirmWith() is a
 * separate last step because the paired device comes from the caller, not from an event.
 */
#include "sync/pairing/pairing_state_machine.h"

#include "sync/pairing/pairing_code_generator.h"

const PairingState& PairingStateMachine::transition(const PairingEvent& event)
{
    if (const auto* reject = std::get_if<RejectPairing>(&event)) {
        state_ = PairingRejected { reject->reason };
        return state_;
    }
    if (std::holds_alternative<ResetPairing>(event)) {
        state_ = PairingIdle {};
        return state_;
    }
    // A second GenerateCode while a code is showing falls through to the throw; a new code needs
    // ResetPairing first.
    if (std::holds_alternative<GenerateCode>(event) && is<PairingIdle>()) {
        state_ = PairingCodeGenerated { PairingCodeGenerator::generate() };
        return state_;
    }
    if (const auto* connected = std::get_if<PeerConnected>(&event); connected && is<PairingCodeGenerated>()) {
        state_ = PairingAwaitingPeerConfirm { connected->peer, connected->comparisonCode };
        return state_;
    }
    // The flag is set in place, so the peer, the comparison code and the other flag survive;
    // repeating a confirmation changes nothing.
    if (auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&state_)) {
        if (std::holds_alternative<LocalConfirmed>(event)) {
            waiting->confirmedHere = true;
            return state_;
        }
        if (std::holds_alternative<RemoteConfirmed>(event)) {
            waiting->confirmedThere = true;
            return state_;
        }
    }
    throw PairingTransitionError((QStringLiteral("Illegal pairing transition: ") + pairingStateName(state_)
        + QStringLiteral(" + ") + pairingEventName(event))
                                     .toStdString());
}

const PairingState& PairingStateMachine::confirmWith(const PairedDevice& device)
{
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&state_);
    // Also thrown in the awaiting state itself while either flag is missing.
    if (!waiting || !waiting->bothConfirmed())
        throw PairingTransitionError("confirmWith only valid in awaitingPeerConfirm");
    state_ = PairingPaired { device };
    return state_;
}
