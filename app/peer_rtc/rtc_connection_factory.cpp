/*
 * Builds the data and media connections of a Peer through makeConnection, giving each the settings
 * stored at construction. The Peer is passed on by address, so ownership of it does not move.
 */
#include "peer_rtc/rtc_connection_factory.h"

#include "peer_rtc/rtc_data_connection.h"
#include "peer_rtc/rtc_media_connection.h"

namespace peer_rtc {

RtcConnectionFactory::RtcConnectionFactory(RtcSettings settings)
    : settings_(settings)
{
}

std::shared_ptr<DataConnection> RtcConnectionFactory::createDataConnection(
    Peer& provider, QString remotePeerId, std::optional<PeerConnectOption> options)
{
    // Empty options are passed through as they are: they make the new connection the dialling
    // side.
    return makeConnection<RtcDataConnection>(
        std::move(remotePeerId), &provider, std::move(options), settings_);
}

std::shared_ptr<MediaConnection> RtcConnectionFactory::createMediaConnection(
    Peer& provider, QString remotePeerId, PeerConnectOption options)
{
    return makeConnection<RtcMediaConnection>(
        std::move(remotePeerId), &provider, std::move(options), settings_);
}

} // namespace peer_rtc
