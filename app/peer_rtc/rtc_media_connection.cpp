/*
 * Ties a media connection to one Negotiator from construction until releaseTransport() clears it.
 * Relayed answers and candidates are unpacked and passed to it; other message types are ignored.
 */
#include "peer_rtc/rtc_media_connection.h"

#include "peer_rtc/negotiator.h"
#include "peer_rtc/server_message.h"

namespace peer_rtc {

RtcMediaConnection::RtcMediaConnection(
    QString peer, Peer* provider, PeerConnectOption options, RtcSettings settings)
    : MediaConnection(std::move(peer), provider, std::move(options))
    , negotiator_(new Negotiator(*this, settings))
{
}

RtcMediaConnection::~RtcMediaConnection()
{
    // Disposes while this class's releaseTransport() override can still be reached by a virtual
    // call.
    dispose();
}

bool RtcMediaConnection::hasPeerConnection() const
{
    return negotiator_ && negotiator_->hasPeerConnection();
}

void RtcMediaConnection::handleMessage(const ServerMessage& message)
{
    // After release the negotiator is null, so late messages end here. Payloads that are not
    // objects do too, as value() would throw on them.
    if (!negotiator_ || !message.payload || !message.payload->is_object())
        return;
    const Json& payload = *message.payload;
    if (message.type == ServerMessageType::Answer)
        negotiator_->handleSDP(QStringLiteral("ANSWER"), payload.value("sdp", Json()));
    else if (message.type == ServerMessageType::Candidate)
        negotiator_->handleCandidate(payload.value("candidate", Json()));
}

void RtcMediaConnection::releaseTransport()
{
    if (negotiator_) {
        negotiator_->cleanup();
        negotiator_->deleteLater();
        negotiator_ = nullptr;
    }
}

} // namespace peer_rtc
