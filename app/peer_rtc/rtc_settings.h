#pragma once

#include <chrono>

namespace peer_rtc {

// How the WebRTC connections of a Peer behave beyond what their ICE configuration says.
// The defaults are what the program uses; tests shorten the times and keep traffic on the
// loopback interface.
struct RtcSettings {
    // Which local addresses ICE gathers candidates from. libnice leaves 127.0.0.1 out on its own,
    // so two peers on one machine without another interface would find no path; it is always
    // added here.
    enum class LocalAddresses {
        // Every address libnice would use, plus 127.0.0.1.
        InterfacesAndLoopback,
        // 127.0.0.1 only.
        LoopbackOnly,
    };
    LocalAddresses localAddresses = LocalAddresses::InterfacesAndLoopback;

    // A killed peer leaves the connection "connected" for ever, so each side sends a heartbeat
    // frame this often...
    std::chrono::milliseconds heartbeatInterval { 2000 };
    // ...and a channel is closed after this long without any frame from its peer, counted from
    // the moment it opened.
    std::chrono::milliseconds silenceLimit { 15000 };
    // A data channel whose other side is gone never finishes closing: teardown waits this long
    // for it at most.
    std::chrono::milliseconds closeWait { 2000 };
};

} // namespace peer_rtc
