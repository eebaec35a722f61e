#include "peer_rtc/base_connection.h"

#include "peer_rtc/peer.h"

namespace peer_rtc {

BaseConnection::BaseConnection(QString peer, Peer* provider, std::optional<PeerConnectOption> options,
    QString connectionId, std::optional<Json> metadata)
    : peer_(std::move(peer))
    , provider_(provider)
    , options_(std::move(options))
    , connectionId_(std::move(connectionId))
    , metadata_(std::move(metadata))
{
}

BaseConnection::~BaseConnection() = default;

Peer* BaseConnection::provider() const
{
    return static_cast<Peer*>(provider_.data());
}

void BaseConnection::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    try {
        releaseTransport();
    } catch (...) {
        // A connection that is going away has nothing left to report to.
    }
    open_ = false;
    closeEvents();
    // An ended connection is nothing the Peer needs to hold on to; holding it kept every
    // stranger's offer, its description and metadata, until the Peer went.
    if (Peer* owner = provider())
        owner->removeConnection(this);
}

void BaseConnection::closeRequest()
{
    if (!disposed_)
        Q_EMIT close();
}

void BaseConnection::closeEvents()
{
    if (eventsClosed_)
        return;
    eventsClosed_ = true;
    Q_EMIT eventsClosed();
    // Every listener's subscription ends here, whoever made it.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace peer_rtc
