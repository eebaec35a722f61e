#pragma once

#include "peer_rtc/base_connection.h"

namespace peer_rtc {

// The media kind of connection: created by the Peer for an incoming media offer only, never
// started and never answered. Nothing in the program listens for calls; the WebRTC
// implementation derives from it to apply relayed answers and candidates and to dispose.
class MediaConnection : public BaseConnection {
    Q_OBJECT
public:
    ConnectionType type() const override { return ConnectionType::Media; }

Q_SIGNALS:
    // "stream": a remote track arrived.
    void stream();

protected:
    // Connection id: the options' one, or "mc_" and a random token; metadata from the options.
    MediaConnection(QString peer, Peer* provider, PeerConnectOption options);
};

} // namespace peer_rtc
