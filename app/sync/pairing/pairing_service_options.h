#pragma once

#include "peer_rtc/signaling_settings.h"
#include "sync/timeout_scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;

namespace peer_rtc {
class ConnectionFactory;
}

// What a PairingService works with besides the device's identity and stores.
struct PairingServiceOptions {
    // Whether device sync is allowed; absent or giving none counts as allowed.
    std::function<std::optional<bool>()> canConnect;
    peer_rtc::SignalingSettings signaling = peer_rtc::SignalingSettings::defaults();
    // Makes the WebRTC connections; the real one when null.
    std::shared_ptr<peer_rtc::ConnectionFactory> connectionFactory;
    // The event loop's timer when null; tests decide when time runs out.
    TimeoutScheduler scheduler;
    // The process clock when null; stamps the pairing time.
    std::shared_ptr<const Clock> clock;
};
