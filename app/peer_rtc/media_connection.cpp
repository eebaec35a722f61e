/*
 * Settles a media connection's id before its base is built.
 */
#include "peer_rtc/media_connection.h"

#include "peer_rtc/util.h"

namespace peer_rtc {

namespace {

QString mediaConnectionId(const PeerConnectOption& options)
{
    return options.connectionId ? *options.connectionId
                                : QStringLiteral("mc_") + Util::instance().randomToken();
}

} // namespace

// The options are copied into the base, not moved, because the id and metadata arguments read them
// too.
MediaConnection::MediaConnection(QString peer, Peer* provider, PeerConnectOption options)
    : BaseConnection(std::move(peer), provider, options, mediaConnectionId(options), options.metadata)
{
}

} // namespace peer_rtc
