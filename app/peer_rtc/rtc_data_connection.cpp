/*
 * Joins a data connection to its transport. The constructor starts a Negotiator, which hands its
 * data channel to initialize(); there it is wrapped in a MessageChannel whose signals drive the
 * connection. Relayed server messages go the other way, into the negotiator. releaseTransport()
 * clears both pointers, so the other methods test them before use.
 */
#include "peer_rtc/rtc_data_connection.h"

#include "peer_rtc/message_channel.h"
#include "peer_rtc/negotiator.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "peer_rtc/server_message.h"

namespace peer_rtc {

// `options` is copied into the base, not moved, because the body still reads its payload.
RtcDataConnection::RtcDataConnection(
    QString peer, Peer* provider, std::optional<PeerConnectOption> options, RtcSettings settings)
    : DataConnection(std::move(peer), provider, options)
    , settings_(settings)
{
    negotiator_ = new Negotiator(*this, settings_, [this](RtcDataChannel* channel) { initialize(channel); });
    PeerConnectOption start;
    // An offer's payload becomes the start options for answering. Without one, even if other
    // options such as a label are set, `start` holds only originator = true.
    if (options && options->payload)
        start = *options->payload;
    else
        start.originator = true;
    negotiator_->startConnection(std::move(start));
}

RtcDataConnection::~RtcDataConnection()
{
    // Must happen here: once the base destructor runs, virtual calls no longer reach this class's
    // overrides.
    dispose();
}

bool RtcDataConnection::hasPeerConnection() const
{
    return negotiator_ && negotiator_->hasPeerConnection();
}

RtcPeerConnection* RtcDataConnection::peerConnection() const
{
    return negotiator_ ? negotiator_->peerConnection() : nullptr;
}

std::optional<DtlsFingerprints> RtcDataConnection::dtlsFingerprints(QString* why) const
{
    if (const RtcPeerConnection* connection = peerConnection())
        return connection->dtlsFingerprints(why);
    return DataConnection::dtlsFingerprints(why);
}

bool RtcDataConnection::heardLately() const
{
    return !isDisposed() && channel_ && channel_->heardLately();
}

void RtcDataConnection::handleMessage(const ServerMessage& message)
{
    // The object check also protects the value() calls below, which throw on any other JSON kind.
    if (!negotiator_ || !message.payload || !message.payload->is_object())
        return;
    const Json& payload = *message.payload;
    switch (message.type) {
    case ServerMessageType::Answer:
        // A missing "sdp" is passed on as JSON null.
        negotiator_->handleSDP(QStringLiteral("ANSWER"), payload.value("sdp", Json()));
        break;
    case ServerMessageType::Candidate:
        negotiator_->handleCandidate(payload.value("candidate", Json()));
        break;
    default:
        break;
    }
}

void RtcDataConnection::initialize(RtcDataChannel* channel)
{
    // Only the first channel is taken; a second one, or one arriving after disposal, is ignored.
    if (channel_ || isDisposed())
        return;
    channel_ = new MessageChannel(channel, settings_, this);
    connect(channel_, &MessageChannel::opened, this, &RtcDataConnection::channelOpened);
    connect(channel_, &MessageChannel::closed, this, &RtcDataConnection::channelClosed);
    connect(channel_, &MessageChannel::message, this, &RtcDataConnection::receiveText);
    connect(channel_, &MessageChannel::binary, this, &RtcDataConnection::receiveBinary);
    connect(channel_, &MessageChannel::error, this, &BaseConnection::error);
    // Started after the connects, so that whatever it emits at once already has its listeners.
    channel_->begin();
}

QCoro::Task<void> RtcDataConnection::writeText(QByteArray utf8)
{
    // Without a channel the text is dropped and the task completes normally.
    if (channel_)
        co_await channel_->write(std::move(utf8));
}

void RtcDataConnection::releaseTransport()
{
    if (negotiator_) {
        negotiator_->cleanup();
        // Deferred deletion, because this can run inside a call that came from the negotiator. The
        // null pointer makes a repeated release harmless.
        negotiator_->deleteLater();
        negotiator_ = nullptr;
    }
    if (channel_) {
        // Disconnected before shutdown, so signals emitted while closing do not come back into
        // this connection.
        QObject::disconnect(channel_, nullptr, this, nullptr);
        channel_->shutdown();
        channel_->deleteLater();
        channel_ = nullptr;
    }
}

} // namespace peer_rtc
