#pragma once

#include "peer_rtc/peer_options.h"

#include <algorithm>
#include <chrono>
#include <vector>

// How this device's lasting registrations come back once the signalling server lost them, for as
// long as the sync engine runs. First the Peer's own tries under the same token (a server that
// still holds the old websocket takes the new one in its place); when those are spent, a new
// registration after each of the quick pauses, and from then on after the slow pause, give or
// take the jitter, so that many devices that lost one server do not all come back at one moment.
//
// Every try costs the server one websocket at most plus the Peer's own tries: a server that
// confirms a registration and drops it at once gets no more than that. Only a registration that
// held for steady() starts the schedule over at its next loss.
struct RegistrationRetrySchedule {
    using Ms = std::chrono::milliseconds;

    // The Peer's tries under the same token right after a loss.
    std::vector<int> reregisterDelaysMs = peer_rtc::PeerOptionArgs::defaultReregisterDelaysMs();
    // The pauses before the first new registrations.
    std::vector<Ms> quick { std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10),
        std::chrono::seconds(20), std::chrono::seconds(40) };
    // Then this pause before every further one...
    Ms slow { std::chrono::minutes(3) };
    // ...longer or shorter by up to this much.
    Ms jitter { std::chrono::minutes(1) };

    // The pause before try `index` (0: the first after a loss); `unit` is a draw in [0, 1) that
    // places the slow pause within its jitter. Never below zero.
    Ms delayBefore(int index, double unit) const;
    // How long a registration holds before its next loss counts as a new one: no shorter than the
    // longest slow pause, so that a server dropping us at its own pace never makes us come back
    // faster than the schedule does.
    Ms steady() const { return slow + jitter; }
    // How long a registration holds before the Peer's own tries start over: the shortest slow
    // pause, so that a server confirming and dropping us at its own pace gets those tries no more
    // often than the slow schedule gives it new registrations, while a network that drops us now
    // and then is always met with the same token first.
    Ms peerSteady() const { return std::max(Ms(0), slow - jitter); }
};
