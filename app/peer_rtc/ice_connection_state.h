#pragma once

namespace peer_rtc {

// The ICE connection states that a connection reports; Count is a value some WebRTC stacks
// add and is ignored.
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed, Count };

} // namespace peer_rtc
