/*
 * Declares a ConnectionFactory whose two methods differ in one point: a data connection may come
 * without options, a media connection may not.
 */
#pragma once

#include "peer_rtc/connection_factory.h"
#include "peer_rtc/rtc_settings.h"

namespace peer_rtc {

// Makes a Peer's connections on webrtcbin.
class RtcConnectionFactory : public ConnectionFactory {
public:
    explicit RtcConnectionFactory(RtcSettings settings = {});

    std::shared_ptr<DataConnection> createDataConnection(
        Peer& provider, QString remotePeerId, std::optional<PeerConnectOption> options) override;
    std::shared_ptr<MediaConnection> createMediaConnection(
        Peer& provider, QString remotePeerId, PeerConnectOption options) override;

private:
    // The factory's own copy, so later changes to the caller's settings do not reach it.
    RtcSettings settings_;
};

} // namespace peer_rtc
