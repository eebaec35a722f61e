/*
 * Points a test's Peer at a signalling server on the loopback address by taking the default
 * settings and replacing the host, port, key and STUN list.
 */
#pragma once

#include "core/json.h"
#include "peer_rtc/peer_options.h"
#include "peer_rtc/signaling_settings.h"

// Signalling settings for a server of the test on 127.0.0.1; no STUN server.
inline peer_rtc::SignalingSettings localSignaling(int port, QString key = QStringLiteral("morrowick-test"))
{
    peer_rtc::SignalingSettings settings = peer_rtc::SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.key = std::move(key);
    settings.stunHosts.clear();
    return settings;
}

inline peer_rtc::PeerOptions localOptions(int port, peer_rtc::PeerOptionArgs args = {})
{
    // The ICE configuration comes from these settings too, so both arguments agree.
    const peer_rtc::SignalingSettings settings = localSignaling(port);
    return peer_rtc::PeerOptions(settings.iceConfig(), settings, args);
}
