#pragma once

#include "sync/pairing/pairing_event.h"
#include "sync/pairing/pairing_state.h"

#include <stdexcept>

// A move the machine does not allow; the state stays.
class PairingTransitionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The states of one pairing attempt and the moves between them:
//   any + RejectPairing -> PairingRejected; any + ResetPairing -> PairingIdle;
//   PairingIdle + GenerateCode -> PairingCodeGenerated (new code);
//   PairingCodeGenerated + PeerConnected -> PairingAwaitingPeerConfirm;
//   PairingAwaitingPeerConfirm + LocalConfirmed / RemoteConfirmed -> the same with its flag set;
//   anything else is refused.
class PairingStateMachine {
public:
    const PairingState& state() const { return state_; }

    // The new state, which also becomes the current one. Throws PairingTransitionError
    // ("Illegal pairing transition: <state> + <event>").
    const PairingState& transition(const PairingEvent& event);
    // PairingPaired with `device`; only once both users confirmed, else PairingTransitionError.
    const PairingState& confirmWith(const PairedDevice& device);
    // Sets the state without any check.
    void forceState(PairingState state) { state_ = std::move(state); }

    template <class S> bool is() const { return std::holds_alternative<S>(state_); }

private:
    PairingState state_ = PairingIdle {};
};
