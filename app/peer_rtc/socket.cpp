#include "peer_rtc/socket.h"

#include "peer_rtc/signaling_link.h"
#include "peer_rtc/web_socket_client.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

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
    , takeTimer_(new QTimer(this))
{
    QObject::connect(inbound_, &InboundQueue::dropped, this, [this] { ++droppedFrames_; });
    takeTimer_->setSingleShot(true);
    takeTimer_->setInterval(0);
    QObject::connect(takeTimer_, &QTimer::timeout, this, &Socket::takeFrames);
    if (!options_->pingInterval)
        options_->pingInterval = 5000;
    baseUrl_ = QStringLiteral("wss://%1:%2%3peerjs?key=%4")
                   .arg(options_->host)
                   .arg(options_->port)
                   .arg(options_->path, queryValue(options_->key));
}

Socket::~Socket()
{
    // The owner may let go of the socket inside one of the link's own signals: its thread is
    // ended and joined now, the object itself goes on the next turn of the event loop.
    if (link_) {
        QObject::disconnect(link_, nullptr, this, nullptr);
        link_->stop();
        link_->setParent(nullptr);
        link_->deleteLater();
    }
}

int Socket::droppedFrames() const
{
    return droppedFrames_ + (link_ ? link_->handOff().droppedFrames() : 0);
}

int Socket::heldSenders() const
{
    return link_ ? link_->handOff().heldSenders() : 0;
}

void Socket::reserveSender(const QString& id)
{
    if (link_)
        link_->handOff().reserve(id.toUtf8());
    else
        reservedEarly_.append(id);
}

bool Socket::isSenderReserved(const QString& id) const
{
    return link_ ? link_->handOff().isReserved(id.toUtf8()) : reservedEarly_.contains(id);
}

qint64 Socket::mostUnsentBytes() const
{
    return link_ ? link_->handOff().mostUnsentBytes() : 0;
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
    if (!budgetClock_) {
        auto steady = std::make_shared<QElapsedTimer>();
        steady->start();
        budgetClock_ = [steady] { return steady->elapsed(); };
    }
    SignalingLink::Options linkOptions;
    linkOptions.maxFrameBytes = kMaxFrameBytes;
    linkOptions.senders = kSenders;
    linkOptions.maxOutboxBytes = WebSocketClient::kMaxUnsentBytes;
    linkOptions.writeStallMs = std::max(kMinWriteStallMs, kStalledHeartbeats * *options_->pingInterval);
    linkOptions.nowMs = budgetClock_;
    auto* link = new SignalingLink(std::move(linkOptions), this);
    link_ = link;
    for (const QString& reserved : std::exchange(reservedEarly_, {}))
        link->handOff().reserve(reserved.toUtf8());
    // Taken on a turn of their own: a timer fires once a turn, however often the network thread
    // says that frames wait.
    QObject::connect(link, &SignalingLink::framesWaiting, this, [this] {
        if (!takeTimer_->isActive())
            takeTimer_->start();
    });
    QObject::connect(link, &SignalingLink::connected, this, [this] {
        if (!eventsClosed_)
            Q_EMIT connected();
    });
    // A refused connection, a failed name lookup or TLS handshake end the stream too.
    QObject::connect(link, &SignalingLink::disconnected, this, &Socket::onLinkEnded);
    disconnected_ = false;
    link->open(QUrl(connectionUrl(id, token), QUrl::StrictMode));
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
    if (link_)
        link_->sendText(jsonDump(message));
}

void Socket::dispose()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    if (link_)
        link_->close();
    closeEvents();
}

// The window's one way to the frames read: a bounded handful a turn, whatever waits, so that
// however many frames the server sends, the window paints and answers between them.
void Socket::takeFrames()
{
    if (!link_ || eventsClosed_)
        return;
    bool more = false;
    std::vector<FrameHandOff::Frame> frames = link_->handOff().take(kTurnFrames, kTurnBytes, more);
    framesTaken_ += qint64(frames.size());
    mostFramesInOneTurn_ = std::max(mostFramesInOneTurn_, int(frames.size()));
    const QPointer<Socket> self(this);
    const QPointer<SignalingLink> link = link_;
    for (FrameHandOff::Frame& frame : frames) {
        if (!self || eventsClosed_ || !link)
            return;
        const SenderBudgets::Charge charge = frame.charge;
        const InboundQueue::Taken taken
            = inbound_->push(std::move(frame.text), [this, link, charge](InboundQueue::Parsed parsed) {
                  if (link)
                      link->handOff().release(charge);
                  // Not JSON, or no object: dropped, the connection stays up.
                  const QPointer<Socket> alive(this);
                  if (!eventsClosed_ && parsed.value && parsed.value->is_object())
                      Q_EMIT message(*parsed.value);
                  if (alive)
                      endStreamWhenRead();
              });
        if (taken != InboundQueue::Taken::queued && link)
            link->handOff().release(charge);
    }
    if (!self)
        return;
    if (more && !eventsClosed_)
        takeTimer_->start();
    endStreamWhenRead();
}

void Socket::onLinkEnded()
{
    streamEnding_ = true;
    endStreamWhenRead();
}

// What the server sent before it ended the connection (its "ERROR", say, before its close)
// reaches the owner before the end does.
void Socket::endStreamWhenRead()
{
    if (!streamEnding_)
        return;
    if (!eventsClosed_ && ((link_ && link_->handOff().hasFrames()) || !inbound_->isEmpty())) {
        if (link_ && link_->handOff().hasFrames() && !takeTimer_->isActive())
            takeTimer_->start();
        return;
    }
    streamEnding_ = false;
    onStreamEnded();
}

void Socket::onStreamEnded()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    if (link_)
        link_->abort();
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
    if (link_)
        link_->sendText(jsonDump(Json { { "type", "HEARTBEAT" } }));
    scheduleHeartbeat();
}

void Socket::closeEvents()
{
    if (eventsClosed_)
        return;
    eventsClosed_ = true;
    inbound_->clear();
    takeTimer_->stop();
    if (link_)
        link_->handOff().clearInbox();
    Q_EMIT eventsClosed();
    QObject::disconnect(this, &Socket::connected, nullptr, nullptr);
    QObject::disconnect(this, &Socket::message, nullptr, nullptr);
    QObject::disconnect(this, &Socket::error, nullptr, nullptr);
    QObject::disconnect(this, &Socket::disconnected, nullptr, nullptr);
    QObject::disconnect(this, &Socket::eventsClosed, nullptr, nullptr);
}

} // namespace peer_rtc
