#include "peer_rtc/data_connection.h"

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

DataConnection::DataConnection(QString peer, Peer* provider, std::optional<PeerConnectOption> options)
    : BaseConnection(std::move(peer), provider, options, connectionIdOf(options), metadataOf(options))
{
    label_ = options && options->label ? *options->label : connectionId();
    serialization_ = options && options->serialization ? *options->serialization : SerializationType::JSON;
    reliable_ = options && options->reliable ? *options->reliable : false;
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
    setOpen(true);
    Q_EMIT open();
}

void DataConnection::channelClosed()
{
    closeRequest();
    dispose();
}

void DataConnection::receiveText(const QByteArray& utf8)
{
    Json value;
    try {
        value = jsonParse(utf8);
    } catch (const JsonParseError&) {
        return;
    }
    Q_EMIT data(value);
}

void DataConnection::receiveBinary(const QByteArray& bytes)
{
    Q_EMIT binary(bytes);
}

} // namespace peer_rtc
