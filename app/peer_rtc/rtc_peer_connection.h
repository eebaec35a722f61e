#pragma once

#include "base/json.h"
#include "peer_rtc/dtls_fingerprints.h"
#include "peer_rtc/rtc_operation.h"
#include "peer_rtc/rtc_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace peer_rtc {

class RtcDataChannel;

// One WebRTC peer connection, used from the UI thread. Everything the WebRTC stack reports on
// its own threads arrives here as signals on the UI thread.
//
// The stack itself (GStreamer's webrtcbin with libnice and some fifty libraries behind them)
// lives in a module of its own, loaded by the first create(): a start that never connects to a
// device never pays for loading it.
class RtcPeerConnection : public QObject {
    Q_OBJECT
public:
    // The overall connection state. The stack's ICE connection state stays "new", so this is
    // the state to follow.
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };

    // A running peer connection with the ICE servers of `iceConfig` ("iceServers": a list of
    // {"urls": text or list}; STUN and TURN URLs are used, the rest of the map is not needed),
    // or why none could be made (also when the WebRTC module cannot be loaded).
    static std::unique_ptr<RtcPeerConnection> create(
        const Json& iceConfig, const RtcSettings& settings, QString* error);
    ~RtcPeerConnection() override;

    // Stops reporting at once and ends the connection in the background; the object itself may
    // go later. Once only; the destructor does it when nobody did.
    virtual void close() = 0;

    // A new data channel announced in the next offer: ordered, no retransmission or lifetime
    // limit. Null when the stack refuses.
    virtual RtcDataChannel* createDataChannel(const QString& label, const QString& protocol, int id) = 0;

    // Offer and answer SDP, made with no constraints.
    virtual QCoro::Task<RtcReply> createOffer() = 0;
    virtual QCoro::Task<RtcReply> createAnswer() = 0;
    // `type` is "offer" or "answer"; a text that is not SDP, or a description the stack
    // refuses, fails with the reason.
    virtual QCoro::Task<RtcReply> setLocalDescription(QString type, QString sdp) = 0;
    virtual QCoro::Task<RtcReply> setRemoteDescription(QString type, QString sdp) = 0;
    // A remote ICE candidate line for the media section `mlineIndex`; the reason when it is not
    // one (the stack would drop it silently). An empty line marks the end of the candidates and
    // is taken without effect.
    virtual std::optional<QString> addIceCandidate(int mlineIndex, const QString& candidate) = 0;

    // The data channels made here or announced by the other side, in no particular order.
    virtual QList<RtcDataChannel*> dataChannels() const = 0;
    // The "mid" of a media section of the local description, or "" when unknown.
    virtual QString mediaId(int mlineIndex) const = 0;
    virtual State connectionState() const = 0;
    virtual bool isSignalingClosed() const = 0;
    // Both DTLS certificate fingerprints once the handshake is done (see DtlsFingerprints); none,
    // with the reason in `why`, before that or when the other end's certificate is not the one
    // its description names.
    virtual std::optional<DtlsFingerprints> dtlsFingerprints(QString* why) const = 0;

Q_SIGNALS:
    // A local candidate line found by ICE, for the media section `mlineIndex`.
    void iceCandidate(int mlineIndex, QString mediaId, QString candidate);
    void connectionStateChanged(peer_rtc::RtcPeerConnection::State state);
    // A data channel that the other side opened.
    void dataChannel(peer_rtc::RtcDataChannel* channel);

protected:
    RtcPeerConnection() = default;
};

} // namespace peer_rtc
