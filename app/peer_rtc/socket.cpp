#include "peer_rtc/socket.h"

#include "base/json_top_level_string.h"
#include "peer_rtc/web_socket_client.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace peer_rtc {

namespace {

QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

Socket::Socket(std::shared_ptr<PeerOptions> options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , inbound_(new InboundQueue(kInbound, this))
{
    QObject::connect(inbound_, &InboundQueue::dropped, this, [this] { ++droppedFrames_; });
    clock_.start();
    if (!options_->pingInterval)
        options_->pingInterval = 5000;
    baseUrl_ = QStringLiteral("wss://%1:%2%3peerjs?key=%4")
                   .arg(options_->host)
                   .arg(options_->port)
                   .arg(options_->path, queryValue(options_->key));
}

Socket::~Socket()
{
    // The owner may let go of the socket inside one of the websocket's own signals; the
    // websocket goes on the next turn of the event loop, which also ends its connection.
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->setParent(nullptr);
        socket_->deleteLater();
    }
}

QString Socket::connectionUrl(const QString& id, const QString& token) const
{
    return baseUrl_ + QStringLiteral("&id=") + queryValue(id) + QStringLiteral("&token=") + queryValue(token)
        + QStringLiteral("&version=1");
}

void Socket::start(QString id, QString token)
{
    id_ = id;
    if (!disconnected_)
        return;
    if (eventsClosed_)
        return; // ended before: a socket is never restarted
    auto* socket = new WebSocketClient(kMaxFrameBytes, this);
    socket->setWriteStallMs(std::max(kMinWriteStallMs, kStalledHeartbeats * *options_->pingInterval));
    socket_ = socket;
    QObject::connect(socket, &WebSocketClient::textMessage, this, &Socket::onTextFrame);
    QObject::connect(socket, &WebSocketClient::messageDropped, this, [this] { ++droppedFrames_; });
    QObject::connect(socket, &WebSocketClient::connected, this, [this] {
        if (!eventsClosed_)
            Q_EMIT connected();
    });
    // A refused connection, a failed name lookup or TLS handshake end the stream too.
    QObject::connect(socket, &WebSocketClient::disconnected, this, &Socket::onStreamEnded);
    disconnected_ = false;
    socket->open(QUrl(connectionUrl(id, token), QUrl::StrictMode));
    scheduleHeartbeat();
}

void Socket::send(const Json& message)
{
    if (disconnected_)
        return;
    const auto type = message.is_object() ? message.find("type") : message.end();
    if (!message.is_object() || type == message.end() || type->is_null()) {
        if (!eventsClosed_)
            Q_EMIT error(invalidMessageText());
        return;
    }
    if (socket_)
        socket_->sendText(jsonDump(message));
}

void Socket::dispose()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    if (socket_)
        socket_->close();
    closeEvents();
}

void Socket::onTextFrame(const QByteArray& utf8)
{
    if (eventsClosed_)
        return;
    // The server names the sender of everything it relays; what it says itself names nobody.
    const std::optional<SenderBudgets::Charge> charge
        = budgets_.take(jsonTopLevelString(utf8, "src"), utf8.size(), clock_.elapsed());
    if (!charge) {
        ++droppedFrames_;
        return;
    }
    const InboundQueue::Taken taken = inbound_->push(utf8, [this, charge](InboundQueue::Parsed parsed) {
        budgets_.release(*charge);
        // Not JSON, or no object: dropped, the connection stays up.
        if (!eventsClosed_ && parsed.value && parsed.value->is_object())
            Q_EMIT message(*parsed.value);
    });
    if (taken != InboundQueue::Taken::queued)
        budgets_.release(*charge);
}

void Socket::onStreamEnded()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    if (socket_)
        socket_->abort();
    const QPointer<Socket> self(this);
    Q_EMIT disconnected();
    if (self)
        closeEvents();
}

// A chain of one-shot delays rather than a periodic timer: once the socket is closed the chain
// simply stops, so no heartbeat can follow a close.
void Socket::scheduleHeartbeat()
{
    QTimer::singleShot(*options_->pingInterval, this, &Socket::sendHeartbeat);
}

void Socket::sendHeartbeat()
{
    if (disconnected_)
        return;
    if (socket_)
        socket_->sendText(jsonDump(Json { { "type", "HEARTBEAT" } }));
    scheduleHeartbeat();
}

void Socket::closeEvents()
{
    if (eventsClosed_)
        return;
    eventsClosed_ = true;
    inbound_->clear();
    budgets_.clear();
    Q_EMIT eventsClosed();
    QObject::disconnect(this, &Socket::connected, nullptr, nullptr);
    QObject::disconnect(this, &Socket::message, nullptr, nullptr);
    QObject::disconnect(this, &Socket::error, nullptr, nullptr);
    QObject::disconnect(this, &Socket::disconnected, nullptr, nullptr);
    QObject::disconnect(this, &Socket::eventsClosed, nullptr, nullptr);
}

} // namespace peer_rtc
