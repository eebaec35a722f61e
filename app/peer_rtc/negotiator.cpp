#include "peer_rtc/negotiator.h"

#include "base/timed_pause.h"
#include "peer_rtc/base_connection.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/ice_connection_state.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/rtc_data_channel.h"
#include "peer_rtc/socket.h"

namespace peer_rtc {

namespace {

// Candidates held for a remote description that has not come yet, or for this side's own
// description to be sent; a real negotiation has a handful.
constexpr int kMaxWaitingCandidates = 256;

// webrtcbin's ICE connection state stays "new"; its overall connection state carries the same
// story and stands in for it.
IceConnectionState iceState(RtcPeerConnection::State state)
{
    switch (state) {
    case RtcPeerConnection::State::New:
        return IceConnectionState::New;
    case RtcPeerConnection::State::Connecting:
        return IceConnectionState::Checking;
    case RtcPeerConnection::State::Connected:
        return IceConnectionState::Connected;
    case RtcPeerConnection::State::Disconnected:
        return IceConnectionState::Disconnected;
    case RtcPeerConnection::State::Failed:
        return IceConnectionState::Failed;
    case RtcPeerConnection::State::Closed:
        return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

std::optional<QString> textOf(const Json& map, const char* name)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(name);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

} // namespace

Negotiator::Negotiator(
    BaseConnection& connection, RtcSettings settings, std::function<void(RtcDataChannel*)> initialize)
    : QObject(&connection)
    , connection_(connection)
    , settings_(settings)
    , initialize_(std::move(initialize))
{
}

Negotiator::~Negotiator()
{
    cleanup();
}

Peer* Negotiator::provider() const
{
    return connection_.provider();
}

void Negotiator::startConnection(PeerConnectOption options)
{
    Peer* peer = provider();
    const Json config = peer ? peer->options().config : Json::object();
    QString failure;
    peerConnection_ = RtcPeerConnection::create(config, settings_, &failure);
    if (!peerConnection_) {
        creationError_ = failure;
    } else {
        RtcPeerConnection* pc = peerConnection_.get();
        connect(pc, &RtcPeerConnection::iceCandidate, this, &Negotiator::onLocalCandidate);
        connect(pc, &RtcPeerConnection::connectionStateChanged, this, &Negotiator::onConnectionState);
        connect(pc, &RtcPeerConnection::dataChannel, this, [this](RtcDataChannel* channel) {
            // The answering side: the channel the other side announced belongs to this
            // negotiator's connection.
            if (initialize_)
                initialize_(channel);
        });
    }
    start(std::move(options));
}

QCoro::Task<void> Negotiator::start(PeerConnectOption options)
{
    QPointer<Negotiator> self(this);
    // Nothing reaches the Peer before the connection's constructor has returned.
    auto yielding = pauseFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
    if (!self)
        co_return;
    if (creationError_) {
        reportError(*creationError_);
        co_return;
    }
    if (!peerConnection_)
        co_return;
    if (options.originator.value_or(false)) {
        if (initialize_) {
            RtcDataChannel* channel
                = peerConnection_->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
            if (!channel) {
                reportError(QStringLiteral("The data channel could not be made"));
                co_return;
            }
            initialize_(channel);
        }
        co_await makeOffer();
    } else if (options.sdp) {
        co_await applyDescription(QStringLiteral("OFFER"), *options.sdp);
    } else {
        reportError(QStringLiteral("The offer carries no session description"));
    }
}

void Negotiator::handleSDP(QString type, Json description)
{
    applyDescription(std::move(type), std::move(description));
}

QCoro::Task<void> Negotiator::applyDescription(QString type, Json description)
{
    QPointer<Negotiator> self(this);
    if (!peerConnection_)
        co_return;
    const std::optional<QString> sdp = textOf(description, "sdp");
    const std::optional<QString> sdpType = textOf(description, "type");
    if (!sdp || !sdpType) {
        reportError(QStringLiteral("The session description could not be read"));
        co_return;
    }
    const RtcReply applied = co_await peerConnection_->setRemoteDescription(*sdpType, *sdp);
    if (!self || !peerConnection_)
        co_return;
    if (applied.error) {
        reportError(*applied.error);
        co_return;
    }
    remoteDescriptionSet_ = true;
    for (const Json& candidate : std::exchange(waitingCandidates_, {}))
        addCandidate(candidate);
    if (type == QLatin1String("OFFER"))
        co_await makeAnswer();
}

QCoro::Task<std::optional<QString>> Negotiator::describeLocally(QString type)
{
    QPointer<Negotiator> self(this);
    const bool offer = type == QLatin1String("offer");
    // One co_await per branch: GCC 12 mishandles the task temporaries of a conditional expression
    // inside co_await and destroys the awaited task's frame while it is still suspended.
    RtcReply made;
    if (offer)
        made = co_await peerConnection_->createOffer();
    else
        made = co_await peerConnection_->createAnswer();
    if (!self || !peerConnection_)
        co_return std::nullopt;
    if (made.error) {
        // An answer that cannot be made ends the step quietly; the other side's wait runs out.
        if (offer)
            reportError(*made.error);
        co_return std::nullopt;
    }
    const RtcReply applied = co_await peerConnection_->setLocalDescription(type, made.sdp);
    if (!self || !peerConnection_)
        co_return std::nullopt;
    if (applied.error) {
        reportError(*applied.error);
        co_return std::nullopt;
    }
    co_return made.sdp;
}

QCoro::Task<void> Negotiator::makeOffer()
{
    const std::optional<QString> sdp = co_await describeLocally(QStringLiteral("offer"));
    if (!sdp)
        co_return;
    Json payload { { "sdp", { { "sdp", *sdp }, { "type", "offer" } } },
        { "type", wireText(connection_.type()) }, { "connectionId", connection_.connectionId() },
        { "metadata", connection_.metadata().value_or(Json()) }, { "browser", "mw" } };
    if (const auto* data = qobject_cast<const DataConnection*>(&connection_)) {
        payload["label"] = data->label();
        payload["reliable"] = data->reliable();
        payload["serialization"] = wireText(data->serialization());
    }
    sendToPeer("OFFER", std::move(payload));
    descriptionSent();
}

QCoro::Task<void> Negotiator::makeAnswer()
{
    const std::optional<QString> sdp = co_await describeLocally(QStringLiteral("answer"));
    if (!sdp)
        co_return;
    sendToPeer("ANSWER",
        Json { { "sdp", { { "sdp", *sdp }, { "type", "answer" } } }, { "type", wireText(connection_.type()) },
            { "connectionId", connection_.connectionId() }, { "browser", "s" } });
    descriptionSent();
}

void Negotiator::descriptionSent()
{
    descriptionSent_ = true;
    for (Json& candidate : std::exchange(heldCandidates_, {}))
        sendToPeer("CANDIDATE", std::move(candidate));
}

void Negotiator::handleCandidate(Json candidate)
{
    if (!peerConnection_)
        return;
    if (remoteDescriptionSet_) {
        addCandidate(candidate);
        return;
    }
    if (waitingCandidates_.size() < kMaxWaitingCandidates)
        waitingCandidates_.append(std::move(candidate));
}

void Negotiator::addCandidate(const Json& candidate)
{
    const std::optional<QString> line = textOf(candidate, "candidate");
    const auto index = candidate.is_object() ? candidate.find("sdpMLineIndex") : candidate.end();
    if (!line || index == candidate.end() || !index->is_number_integer()) {
        reportError(QStringLiteral("The ICE candidate could not be read"));
        return;
    }
    if (const std::optional<QString> failure = peerConnection_->addIceCandidate(index->get<int>(), *line))
        reportError(*failure);
}

void Negotiator::onLocalCandidate(int mlineIndex, const QString& mediaId, const QString& candidate)
{
    // Once the channel is open the other side needs no more of them, and the peer id they would
    // go to may be one its holder has left by now (a registration of one sync's own), whose next
    // holder would read this device's address in them.
    if (candidatesDone_ || connection_.isOpen())
        return;
    Json payload {
        { "candidate",
            { { "candidate", candidate }, { "sdpMid", mediaId }, { "sdpMLineIndex", mlineIndex } } },
        { "type", wireText(connection_.type()) }, { "connectionId", connection_.connectionId() }
    };
    if (descriptionSent_)
        sendToPeer("CANDIDATE", std::move(payload));
    else if (heldCandidates_.size() < kMaxWaitingCandidates)
        heldCandidates_.append(std::move(payload));
}

void Negotiator::onConnectionState(RtcPeerConnection::State state)
{
    QPointer<Negotiator> self(this);
    QPointer<BaseConnection> connection(&connection_);
    auto* data = qobject_cast<DataConnection*>(&connection_);
    const QString peer = connection_.peer();
    switch (iceState(state)) {
    case IceConnectionState::Completed:
        candidatesDone_ = true;
        break;
    case IceConnectionState::Failed:
        Q_EMIT connection_.error(
            QStringLiteral("ICE negotiation with %1 failed. Check firewall settings or try a TURN server.")
                .arg(peer));
        if (connection)
            connection->closeRequest();
        if (connection)
            connection->dispose();
        break;
    case IceConnectionState::Disconnected:
        if (data)
            Q_EMIT data->iceDisconnected(peer);
        break;
    case IceConnectionState::Closed:
        Q_EMIT connection_.error(QStringLiteral("Connection to %1 closed.").arg(peer));
        if (connection)
            connection->closeRequest();
        if (connection)
            connection->dispose();
        break;
    case IceConnectionState::New:
    case IceConnectionState::Checking:
    case IceConnectionState::Connected:
    case IceConnectionState::Count:
        break;
    }
    if (!self || !connection || connection->isDisposed() || !peerConnection_)
        return;
    if (data)
        Q_EMIT data->iceStateChanged(iceState(peerConnection_->connectionState()));
}

void Negotiator::sendToPeer(const char* type, Json payload)
{
    if (Peer* peer = provider(); peer && !peer->isQuiet())
        peer->socket().send(
            Json { { "type", type }, { "payload", std::move(payload) }, { "dst", connection_.peer() } });
}

void Negotiator::reportError(const QString& message)
{
    // A failed negotiation is this connection's own: whoever holds it decides what follows.
    // Anyone may send an offer or a candidate, so its failure must not reach anything else.
    Q_EMIT connection_.error(message);
}

void Negotiator::cleanup()
{
    if (!peerConnection_)
        return;
    // Closing ends the pipeline in the background; the object goes on the event loop, as this
    // may run inside one of its own signals.
    QObject::disconnect(peerConnection_.get(), nullptr, this, nullptr);
    peerConnection_->close();
    peerConnection_.release()->deleteLater();
    waitingCandidates_.clear();
    heldCandidates_.clear();
}

} // namespace peer_rtc
