#pragma once

#include "peer_rtc/media_connection.h"
#include "peer_rtc/rtc_settings.h"

#include <QPointer>

namespace peer_rtc {

class Negotiator;

// A media connection as the program treats one: it has a negotiator that is never started, so
// no answer is made and relayed answers and candidates find no peer connection. It disposes
// like a data connection.
class RtcMediaConnection : public MediaConnection {
    Q_OBJECT
public:
    RtcMediaConnection(QString peer, Peer* provider, PeerConnectOption options, RtcSettings settings = {});
    ~RtcMediaConnection() override;

    bool hasPeerConnection() const override;
    void handleMessage(const ServerMessage& message) override;

protected:
    void releaseTransport() override;

private:
    QPointer<Negotiator> negotiator_;
};

} // namespace peer_rtc
