/*
 * Carries JSON messages over one channel: a send is checked against the open flag and passed to
 * the transport's writeText, while received text frames are sorted by kind and go through one
 * inbound queue that calls back into onFragment or onMessage. Fragments gather in the joiner until
 * their message is whole, and that text then goes through the queue again. Once the events are
 * closed, neither new text frames nor parse results still to come emit anything.
 */
#include "peer_rtc/data_connection.h"

#include "peer_rtc/channel_frames.h"
#include "peer_rtc/util.h"

namespace peer_rtc {

namespace {

QString connectionIdOf(const std::optional<PeerConnectOption>& options)
{
    if (options && options->connectionId)
        return *options->connectionId;
    return QStringLiteral("dc_") + Util::instance().randomToken();
}

std::optional<Json> metadataOf(const std::optional<PeerConnectOption>& options)
{
    return options ? options->metadata : std::nullopt;
}

} // namespace

// The options are copied into the base rather than moved, since the helpers beside them and the
// body below still read them.
DataConnection::DataConnection(QString peer, Peer* provider, std::optional<PeerConnectOption> options)
    : BaseConnection(std::move(peer), provider, options, connectionIdOf(options), metadataOf(options))
{
    label_ = options && options->label ? *options->label : connectionId();
    serialization_ = options && options->serialization ? *options->serialization : SerializationType::JSON;
    reliable_ = options && options->reliable ? *options->reliable : false;
    inbound_ = new InboundQueue(kProvenInbound, this);
}

void DataConnection::setInboundLimits(InboundLimits limits)
{
    inbound_->setLimits(limits);
}

QString DataConnection::notOpenText()
{
    return QStringLiteral(
        "Connection is not open. You should listen for the `open` event before sending messages.");
}

QCoro::Task<void> DataConnection::send(Json value)
{
    if (!isOpen()) {
        Q_EMIT error(notOpenText());
        co_return;
    }
    // Binary serialization is never negotiated by this program; JSON text is what goes out.
    co_await writeText(jsonDump(value));
}

QCoro::Task<void> DataConnection::sendText(QByteArray jsonText)
{
    if (!isOpen()) {
        Q_EMIT error(notOpenText());
        co_return;
    }
    co_await writeText(std::move(jsonText));
}

std::optional<DtlsFingerprints> DataConnection::dtlsFingerprints(QString* why) const
{
    if (why)
        *why = QStringLiteral("The connection has no DTLS session");
    return std::nullopt;
}

std::shared_ptr<EventStream<NoValue>> DataConnection::onOpen()
{
    return subscribeEvents<NoValue>(
        this, &DataConnection::open, &BaseConnection::eventsClosed, areEventsClosed());
}

std::shared_ptr<EventStream<Json>> DataConnection::onData()
{
    return subscribeEvents<Json>(
        this, &DataConnection::data, &BaseConnection::eventsClosed, areEventsClosed());
}

std::shared_ptr<EventStream<NoValue>> DataConnection::onClose()
{
    return subscribeEvents<NoValue>(
        this, &BaseConnection::close, &BaseConnection::eventsClosed, areEventsClosed());
}

void DataConnection::channelOpened()
{
    // Set before the signal, so that a listener sending from its open handler already passes the
    // isOpen check.
    setOpen(true);
    Q_EMIT open();
}

void DataConnection::channelClosed()
{
    // The order matters: closeRequest emits nothing once disposed, and dispose drops every
    // listener.
    closeRequest();
    dispose();
}

void DataConnection::receiveText(const QByteArray& frame)
{
    if (areEventsClosed())
        return;
    switch (ChannelFrames::kindOf(frame)) {
    // Ends here, so a heartbeat never takes a place in the inbound queue.
    case ChannelFrames::Kind::Heartbeat:
        return;
    case ChannelFrames::Kind::Fragment:
        inbound_->push(frame, [this](InboundQueue::Parsed parsed) { onFragment(std::move(parsed)); });
        return;
    case ChannelFrames::Kind::Message:
        inbound_->push(frame, [this](InboundQueue::Parsed parsed) { onMessage(std::move(parsed)); });
        return;
    }
}

void DataConnection::onFragment(InboundQueue::Parsed parsed)
{
    if (!parsed.value) {
        // Without this piece its message cannot be completed, so what the joiner holds is given
        // up.
        joiner_.reset();
        return;
    }
    FragmentJoiner::Outcome outcome = joiner_.add(*parsed.value, inbound_->limits().maxTextBytes);
    // A listener may dispose the connection from this signal, so the closed check is made again
    // before the message is queued.
    if (outcome.error && !areEventsClosed())
        Q_EMIT error(*outcome.error);
    // The whole message is parsed next, before any frame that came after its last piece.
    if (outcome.message && !areEventsClosed())
        inbound_->pushNext(
            std::move(*outcome.message), [this](InboundQueue::Parsed whole) { onMessage(std::move(whole)); });
}

void DataConnection::onMessage(InboundQueue::Parsed parsed)
{
    // Checked again because the events may have closed between the push and this callback, as a
    // longer message is parsed in the background.
    if (parsed.value && !areEventsClosed())
        Q_EMIT data(*parsed.value);
}

void DataConnection::receiveBinary(const QByteArray& bytes)
{
    Q_EMIT binary(bytes);
}

} // namespace peer_rtc
