#pragma once

#include "peer_rtc/peer_connect_option.h"

#include <QString>

#include <memory>
#include <optional>

namespace peer_rtc {

class DataConnection;
class MediaConnection;
class Peer;

// Makes the connections of a Peer. The WebRTC implementation is the real one; tests use a
// recording fake.
class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;

    // A new data connection to `remotePeerId`, owned by `provider`. With no options it is the
    // outgoing side: it creates the peer connection and the data channel and sends the offer.
    // With options (built by the Peer from an offer; the offer itself under payload) it is the
    // answering side. Negotiation starts at once and runs on without being awaited. Must not
    // emit any of the Peer's events or re-enter the Peer before it returns.
    virtual std::shared_ptr<DataConnection> createDataConnection(
        Peer& provider, QString remotePeerId, std::optional<PeerConnectOption> options)
        = 0;

    // A media connection for an incoming media offer: it negotiates nothing on its own.
    virtual std::shared_ptr<MediaConnection> createMediaConnection(
        Peer& provider, QString remotePeerId, PeerConnectOption options)
        = 0;
};

} // namespace peer_rtc
