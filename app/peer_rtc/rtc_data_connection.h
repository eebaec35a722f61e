#pragma once

#include "peer_rtc/data_connection.h"
#include "peer_rtc/rtc_settings.h"

#include <QPointer>

namespace peer_rtc {

class MessageChannel;
class Negotiator;
class RtcDataChannel;
class RtcPeerConnection;

// A data connection on a webrtcbin peer connection. Starts negotiating when constructed: as the
// dialling side when it has no options, else answering the offer in its options.
class RtcDataConnection : public DataConnection {
    Q_OBJECT
public:
    RtcDataConnection(
        QString peer, Peer* provider, std::optional<PeerConnectOption> options, RtcSettings settings = {});
    ~RtcDataConnection() override;

    bool hasPeerConnection() const override;
    void handleMessage(const ServerMessage& message) override;
    std::optional<DtlsFingerprints> dtlsFingerprints(QString* why = nullptr) const override;
    bool heardLately() const override;

    // Takes the data channel and listens to it from its first state report on.
    void initialize(RtcDataChannel* channel);
    bool hasDataChannel() const { return !channel_.isNull(); }
    // The WebRTC peer connection; null before it was made and after dispose.
    RtcPeerConnection* peerConnection() const;

protected:
    QCoro::Task<void> writeText(QByteArray utf8) override;
    void releaseTransport() override;

private:
    RtcSettings settings_;
    QPointer<Negotiator> negotiator_;
    QPointer<MessageChannel> channel_;
};

} // namespace peer_rtc
