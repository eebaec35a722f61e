#pragma once

#include "base/json.h"
#include "peer_rtc/log_level.h"

#include <QString>

#include <optional>
#include <vector>

namespace peer_rtc {

struct SignalingSettings;

// The optional arguments of PeerOptions. There is no token argument: every PeerOptions draws a
// fresh one.
struct PeerOptionArgs {
    // Base path on the server; the signalling settings' path when absent.
    std::optional<QString> path;
    // Heartbeat period in milliseconds; the socket fills in 5000 when absent.
    std::optional<int> pingInterval;
    // Kept with the options for the owner of the Peer; nothing in the signalling or WebRTC
    // layer acts on it.
    int connectionTimeoutMs = 10000;
    // The pauses before each try to register again after a confirmed registration was lost.
    std::vector<int> reregisterDelaysMs = defaultReregisterDelaysMs();
    // Those tries start over once a registration held for this long: a server that confirms
    // and drops sooner never gets more of them.
    qint64 steadyRegistrationMs = kDefaultSteadyRegistrationMs;

    static constexpr qint64 kDefaultSteadyRegistrationMs = 10'000;
    static std::vector<int> defaultReregisterDelaysMs() { return { 0, 1000, 2000, 4000, 8000, 16000 }; }
};

// The settings of one Peer and its socket.
struct PeerOptions {
    PeerOptions(Json config, const SignalingSettings& signaling, PeerOptionArgs args = {});

    QString host;
    int port = 443;
    LogLevel logLevel = LogLevel::Disabled;
    QString path;
    QString key;
    // A fresh Util::randomToken() drawn at construction.
    QString token;
    // The ICE configuration of the peer connections; the socket does not read it.
    Json config;
    // The scheme is always "wss".
    bool secure = true;
    std::optional<int> pingInterval;
    int connectionTimeoutMs = 10000;
    std::vector<int> reregisterDelaysMs;
    qint64 steadyRegistrationMs = PeerOptionArgs::kDefaultSteadyRegistrationMs;
};

} // namespace peer_rtc
