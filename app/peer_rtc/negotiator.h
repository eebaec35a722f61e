#pragma once

#include "base/json.h"
#include "peer_rtc/peer_connect_option.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "peer_rtc/rtc_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace peer_rtc {

class BaseConnection;
class Peer;
class RtcDataChannel;

// The negotiation of one connection: makes its peer connection from the owning Peer's ICE
// configuration, exchanges offer, answer and candidates through the Peer's socket and follows
// the connection state. One per connection, owned by it.
class Negotiator : public QObject {
    Q_OBJECT
public:
    // `initialize` receives the data channel of a data connection: the one made for an outgoing
    // connection, or the one the other side announced. None for a media connection.
    Negotiator(BaseConnection& connection, RtcSettings settings,
        std::function<void(RtcDataChannel*)> initialize = {});
    ~Negotiator() override;

    // Creates the peer connection at once, so that relayed answers and candidates can be taken
    // from now on; everything else (the data channel and offer of the originator, applying the
    // offer of an answering side) follows on the event loop, never before the caller returns.
    void startConnection(PeerConnectOption options);
    // Applies a remote description ({"sdp": text, "type": text}); `type` is the relayed
    // message's ("OFFER" makes the answer). Without a peer connection nothing happens.
    void handleSDP(QString type, Json description);
    // Adds a remote candidate ({"candidate", "sdpMid", "sdpMLineIndex"}). Candidates that come
    // before the remote description wait for it; without a peer connection they are dropped.
    void handleCandidate(Json candidate);
    // Closes and releases the peer connection; nothing is reported afterwards.
    void cleanup();

    bool hasPeerConnection() const { return bool(peerConnection_); }
    RtcPeerConnection* peerConnection() const { return peerConnection_.get(); }

private:
    QCoro::Task<void> start(PeerConnectOption options);
    QCoro::Task<void> applyDescription(QString type, Json description);
    // Makes the offer or answer ("offer"/"answer") and sets it as the local description; its
    // SDP, or none when a step failed (reported) or the negotiator went away meanwhile.
    QCoro::Task<std::optional<QString>> describeLocally(QString type);
    QCoro::Task<void> makeOffer();
    QCoro::Task<void> makeAnswer();
    void addCandidate(const Json& candidate);
    void onLocalCandidate(int mlineIndex, const QString& mediaId, const QString& candidate);
    void onConnectionState(RtcPeerConnection::State state);
    void sendToPeer(const char* type, Json payload);
    // The OFFER or ANSWER went out: the candidates held for it follow, in the order found.
    void descriptionSent();
    void reportError(const QString& message);
    Peer* provider() const;

    BaseConnection& connection_;
    RtcSettings settings_;
    std::function<void(RtcDataChannel*)> initialize_;
    std::unique_ptr<RtcPeerConnection> peerConnection_;
    // Why the peer connection could not be made, reported once the start runs.
    std::optional<QString> creationError_;
    bool remoteDescriptionSet_ = false;
    QList<Json> waitingCandidates_;
    bool candidatesDone_ = false;
    // Local candidates found before this side's OFFER or ANSWER was sent: a browser peer
    // refuses candidates that come before the description they belong to.
    bool descriptionSent_ = false;
    QList<Json> heldCandidates_;
};

} // namespace peer_rtc
