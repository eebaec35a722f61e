/*
 * Merges the server settings with one Peer's own arguments. Host, port and key come from the
 * signalling settings, while a path among the arguments replaces theirs.
 */
#include "peer_rtc/peer_options.h"

#include "peer_rtc/signaling_settings.h"
#include "peer_rtc/util.h"

namespace peer_rtc {

// The secure and logLevel fields are not set here and keep their header defaults.
PeerOptions::PeerOptions(Json config, const SignalingSettings& signaling, PeerOptionArgs args)
    : host(signaling.host)
    , port(signaling.port)
    , path(args.path.value_or(signaling.path))
    , key(signaling.key)
    , token(Util::instance().randomToken())
    , config(std::move(config))
    , pingInterval(args.pingInterval)
    , connectionTimeoutMs(args.connectionTimeoutMs)
    , reregisterDelaysMs(std::move(args.reregisterDelaysMs))
    , steadyRegistrationMs(args.steadyRegistrationMs)
{
}

} // namespace peer_rtc
