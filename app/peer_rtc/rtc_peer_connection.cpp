/*
 * Creates peer connections through the WebRTC module, loading it if needed.
 */
#include "peer_rtc/rtc_peer_connection.h"

#include "peer_rtc/rtc_backend.h"

namespace peer_rtc {

std::unique_ptr<RtcPeerConnection> RtcPeerConnection::create(
    const Json& iceConfig, const RtcSettings& settings, QString* error)
{
    RtcBackend* backend = RtcBackend::load(error);
    // load() has already put the reason in `error`.
    if (!backend)
        return nullptr;
    return backend->create(iceConfig, settings, error);
}

RtcPeerConnection::~RtcPeerConnection() = default;

} // namespace peer_rtc
