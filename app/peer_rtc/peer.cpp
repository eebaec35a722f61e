#include "peer_rtc/peer.h"

#include "base/clock.h"
#include "peer_rtc/connection_factory.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer_error.h"
#include "peer_rtc/peer_logger.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/util.h"

#include <QPointer>

#include <algorithm>

namespace peer_rtc {

namespace {

// Anyone on the public server can send candidates for made-up connection ids; what is kept
// for connections that do not exist yet is bounded. A real negotiation sends a few dozen
// candidates of a few hundred bytes at most, and its offer follows within seconds.
constexpr int kMaxStoredConnections = 64;
constexpr int kMaxStoredPerConnection = 128;
constexpr qsizetype kMaxStoredMessageBytes = 16 * 1024;
constexpr qsizetype kMaxStoredBytes = 256 * 1024;
constexpr qint64 kStoredMessageLifeMs = 15'000;
// Offers waiting for the gate hold their payload (a frame may be 1 MiB); beyond this many at
// once a further offer is dropped. The gate answers within a database read.
constexpr int kMaxGatedOffers = 8;

std::shared_ptr<PeerOptions> optionsInForce(const PeerOptions& given)
{
    auto options = std::make_shared<PeerOptions>(given);
    options->token = Util::instance().randomToken();
    if (!options->path.startsWith(QLatin1Char('/')))
        options->path.prepend(QLatin1Char('/'));
    if (!options->path.endsWith(QLatin1Char('/')))
        options->path.append(QLatin1Char('/'));
    return options;
}

std::optional<QString> textMember(const Json& map, const char* name)
{
    const auto it = map.find(name);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

} // namespace

Peer::Peer(
    QString id, const PeerOptions& options, std::shared_ptr<ConnectionFactory> factory, QObject* parent)
    : QObject(parent)
    , options_(optionsInForce(options))
    , factory_(std::move(factory))
{
    PeerLogger::instance().setLogLevel(LogLevel::Disabled);
    id_ = id;
    startSocket();
}

void Peer::startSocket()
{
    if (socket_) {
        // The ended one may still be inside its own signal.
        QObject::disconnect(socket_.get(), nullptr, this, nullptr);
        socket_.release()->deleteLater();
    }
    socket_ = std::make_unique<Socket>(options_);
    QObject::connect(socket_.get(), &Socket::message, this, &Peer::onSocketMessage);
    QObject::connect(socket_.get(), &Socket::error, this, &Peer::abort);
    QObject::connect(socket_.get(), &Socket::disconnected, this, &Peer::onSocketDisconnected);
    QObject::connect(socket_.get(), &Socket::connected, this, [this] {
        socketUp_.start();
        reregistering_ = false;
    });
    socketUp_.invalidate();
    socket_->start(id_.value_or(QString()), options_->token);
}

Peer::~Peer()
{
    // Nobody is told any more, but the server registration and the connections still end.
    QObject::disconnect(socket_.get(), nullptr, this, nullptr);
    blockSignals(true);
    dispose();
}

QString Peer::cannotConnectText()
{
    return QStringLiteral("Cannot connect to new Peer after disconnecting from server.");
}

QString Peer::lostConnectionText()
{
    return QStringLiteral("Lost connection to server.");
}

QString Peer::couldNotConnectText(const QString& remotePeerId)
{
    return QStringLiteral("Could not connect to peer ") + remotePeerId;
}

std::shared_ptr<DataConnection> Peer::connect(QString remotePeerId)
{
    if (disconnected_) {
        emitError(cannotConnectText());
        throw PeerError(cannotConnectText());
    }
    std::shared_ptr<DataConnection> connection
        = factory_->createDataConnection(*this, remotePeerId, std::nullopt);
    addConnection(remotePeerId, connection);
    return connection;
}

void Peer::disconnect()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    reregistering_ = false;
    socket_->dispose();
    lastServerId_ = id_;
    const QString former = id_.value_or(QString());
    id_.reset();
    Q_EMIT disconnected(former);
}

void Peer::dispose()
{
    if (destroyed_)
        return;
    disconnect();
    destroyed_ = true;
    QStringList peers;
    for (const auto& entry : connections_)
        peers << entry.first;
    for (const QString& remote : peers) {
        ConnectionList* list = findPeerEntry(remote);
        if (!list)
            continue;
        const ConnectionList copy = *list;
        for (const auto& connection : copy)
            connection->dispose();
        std::erase_if(connections_, [&](const auto& entry) { return entry.first == remote; });
    }
}

void Peer::emitError(const QString& message)
{
    Q_EMIT error(message);
}

void Peer::sendNote(const QString& remotePeerId, Json payload)
{
    if (disconnected_ || destroyed_ || !payload.is_object())
        return;
    const std::optional<QString> type = textMember(payload, "type");
    if (!type || !isNoteType(*type))
        return;
    socket_->send(Json { { "type", "OFFER" }, { "payload", std::move(payload) }, { "dst", remotePeerId } });
}

bool Peer::isNoteType(const QString& type)
{
    for (const char* note :
        { kDialRequestType, "challenge", "challenge_answer", "challenge_proof", kLeftNoteType })
        if (type == QLatin1String(note))
            return true;
    return false;
}

QStringList Peer::connectionPeerIds() const
{
    QStringList ids;
    for (const auto& entry : connections_)
        ids << entry.first;
    return ids;
}

QList<std::shared_ptr<BaseConnection>> Peer::connectionsOf(const QString& remotePeerId) const
{
    for (const auto& entry : connections_) {
        if (entry.first == remotePeerId)
            return entry.second;
    }
    return {};
}

std::shared_ptr<BaseConnection> Peer::getConnection(
    const QString& remotePeerId, const QString& connectionId) const
{
    for (const auto& connection : connectionsOf(remotePeerId)) {
        if (connection->connectionId() == connectionId)
            return connection;
    }
    return nullptr;
}

QList<ServerMessage> Peer::getMessages(const QString& connectionId)
{
    dropExpiredMessages();
    for (auto it = lostMessages_.begin(); it != lostMessages_.end(); ++it) {
        if (it->first == connectionId) {
            QList<ServerMessage> messages;
            for (StoredMessage& stored : it->second) {
                storedBytes_ -= stored.bytes;
                messages.append(std::move(stored.message));
            }
            lostMessages_.erase(it);
            return messages;
        }
    }
    return {};
}

std::shared_ptr<EventStream<QString>> Peer::onOpen()
{
    return subscribeEvents<QString>(this, &Peer::open, &QObject::destroyed, false);
}

std::shared_ptr<EventStream<QString>> Peer::onError()
{
    return subscribeEvents<QString>(this, &Peer::error, &QObject::destroyed, false);
}

std::shared_ptr<EventStream<std::shared_ptr<DataConnection>>> Peer::onConnection()
{
    return subscribeEvents<std::shared_ptr<DataConnection>>(
        this, &Peer::connection, &QObject::destroyed, false);
}

void Peer::onSocketMessage(const Json& map)
{
    const std::optional<ServerMessage> message = ServerMessage::fromMap(map);
    if (message)
        handleMessage(*message);
}

void Peer::onSocketDisconnected()
{
    if (disconnected_ || destroyed_)
        return;
    // A registration the server confirmed is this device's to keep: whoever registered the id
    // in the gap would receive what is meant for it.
    if (lastServerId_ && reregister())
        return;
    const QPointer<Peer> self(this);
    emitError(lostConnectionText());
    if (self)
        disconnect();
}

bool Peer::reregister()
{
    if (socketUp_.isValid() && socketUp_.elapsed() >= options_->steadyRegistrationMs)
        reregisterTries_ = 0;
    socketUp_.invalidate();
    const std::vector<int>& delays = options_->reregisterDelaysMs;
    if (reregisterTries_ >= int(delays.size()))
        return false;
    const int delay = delays[std::size_t(reregisterTries_++)];
    reregistering_ = true;
    // The same token: a server that still holds the old websocket takes the new one in its place.
    QTimer::singleShot(delay, this, [this] {
        if (!disconnected_ && !destroyed_)
            startSocket();
    });
    return true;
}

// An error the Peer cannot go on from: before the server ever confirmed it, it only leaves the
// server; afterwards it ends with its connections.
void Peer::abort(const QString& message)
{
    // A listener may let go of the Peer when it hears of the error.
    const QPointer<Peer> self(this);
    emitError(message);
    if (!self)
        return;
    if (!lastServerId_)
        disconnect();
    else
        dispose();
}

void Peer::handleMessage(const ServerMessage& message)
{
    switch (message.type) {
    case ServerMessageType::Open:
        lastServerId_ = id_;
        if (!std::exchange(opened_, true))
            Q_EMIT open(id_.value_or(QString()));
        break;
    case ServerMessageType::Error:
        abort(message.errorText());
        break;
    case ServerMessageType::IdTaken:
        abort(QStringLiteral("ID ") + id_.value_or(QString()) + QStringLiteral(" is taken"));
        break;
    case ServerMessageType::InvalidKey:
        abort(QStringLiteral("API KEY \"") + options_->key + QStringLiteral("\" is invalid"));
        break;
    case ServerMessageType::Leave:
        if (message.src) {
            if (ConnectionList* list = findPeerEntry(*message.src)) {
                const ConnectionList copy = *list;
                for (const auto& connection : copy)
                    connection->dispose();
            }
            std::erase_if(connections_, [&](const auto& entry) { return entry.first == *message.src; });
        }
        break;
    case ServerMessageType::Expire:
        // Anyone may send EXPIRE (the server relays it with the sender as its source), so it
        // names one peer and fails only what was waiting to reach that peer.
        if (message.src) {
            const QPointer<Peer> self(this);
            failDialsTo(*message.src);
            if (self)
                Q_EMIT expired(*message.src);
        }
        break;
    case ServerMessageType::Offer:
        handleOffer(message);
        break;
    case ServerMessageType::Heartbeat:
        // The server's answer to ours: nothing of it is for a connection, so nothing is kept.
        break;
    case ServerMessageType::Candidate:
    case ServerMessageType::Answer:
        relay(message);
        break;
    }
}

void Peer::handleOffer(const ServerMessage& message)
{
    if (!message.src || !message.payload || !message.payload->is_object())
        return;
    const Json& payload = *message.payload;
    const std::optional<QString> type = textMember(payload, "type");
    // A note carries nothing to answer: it is passed on as it is.
    if (type && isNoteType(*type)) {
        if (*type == QLatin1String(kLeftNoteType)) {
            const QPointer<Peer> self(this);
            endNegotiationsWith(*message.src);
            if (!self)
                return;
        }
        Q_EMIT note(*message.src, payload);
        return;
    }
    // The program takes no calls: an offer of any other type is dropped before anything of it
    // is read, kept or built.
    if (type != QStringLiteral("data"))
        return;
    // Without its id a connection could never be told its answer's candidates apart.
    const std::optional<QString> connectionId = message.connectionId();
    if (!connectionId)
        return;

    // Everything is read before anything changes: a malformed offer leaves no trace.
    PeerConnectOption options;
    try {
        options = PeerConnectOption::fromMap(payload);
    } catch (const PeerConnectOptionError&) {
        return;
    }
    // The answering side needs the remote description and exactly one known serialization.
    if (!options.serialization || !options.sdp)
        return;
    if (!offerGate_) {
        answerOffer(*message.src, *connectionId, options);
        return;
    }
    if (gatedOffers_ >= kMaxGatedOffers)
        return;
    auto gating = gateOffer(*message.src, *connectionId, std::move(options));
    Q_UNUSED(gating);
}

QCoro::Task<void> Peer::gateOffer(QString src, QString connectionId, PeerConnectOption options)
{
    const QPointer<Peer> self(this);
    ++gatedOffers_;
    bool admitted = false;
    try {
        auto asking = offerGate_(src);
        admitted = co_await std::move(asking);
    } catch (const std::exception&) {
        // A gate that cannot answer admits nobody.
        admitted = false;
    }
    if (!self)
        co_return;
    --gatedOffers_;
    if (!admitted || destroyed_ || disconnected_) {
        // What was kept for the connection goes with it.
        getMessages(connectionId);
        co_return;
    }
    answerOffer(src, connectionId, options);
}

void Peer::answerOffer(const QString& src, const QString& connectionId, const PeerConnectOption& options)
{
    if (const auto existing = getConnection(src, connectionId))
        existing->closeEvents();

    PeerConnectOption outer;
    outer.connectionId = connectionId;
    outer.metadata = options.metadata;
    outer.payload = std::make_shared<const PeerConnectOption>(options);
    outer.label = options.label;
    outer.reliable = options.reliable;
    outer.serialization = options.serialization;
    const QPointer<Peer> self(this);
    std::shared_ptr<DataConnection> created = factory_->createDataConnection(*this, src, outer);
    addConnection(src, created);
    Q_EMIT connection(created);
    if (!self)
        return;
    // What was kept under this connection id and came from anyone but the offer's sender is
    // not this connection's.
    for (const ServerMessage& stored : getMessages(connectionId))
        if (stored.src == src)
            created->handleMessage(stored);
}

void Peer::endNegotiationsWith(const QString& src)
{
    // Only the holder of an id can send from it, so this ends nothing of anyone else's. An open
    // channel needs the server no more and goes on.
    QList<std::shared_ptr<BaseConnection>> negotiating;
    for (const auto& connection : connectionsOf(src))
        if (!connection->isOpen() && !connection->isDisposed())
            negotiating << connection;
    for (const auto& connection : negotiating)
        connection->dispose();
}

void Peer::failDialsTo(const QString& src)
{
    // Only this Peer's own dials (made without options) that have not opened: an open channel
    // no longer needs the server, and an answering connection was never waiting for delivery.
    QList<std::shared_ptr<BaseConnection>> waiting;
    for (const auto& connection : connectionsOf(src))
        if (!connection->options() && !connection->isOpen() && !connection->isDisposed())
            waiting << connection;
    const QPointer<Peer> self(this);
    const QString text = couldNotConnectText(src);
    for (const auto& connection : waiting) {
        // A listener may end the connection, or this Peer, when it hears of the failure.
        Q_EMIT connection->error(text);
        connection->closeRequest();
        connection->dispose();
        if (!self)
            return;
    }
}

void Peer::relay(const ServerMessage& message)
{
    if (!message.payload)
        return;
    const std::optional<QString> connectionId = message.connectionId();
    if (!connectionId)
        return;
    const auto connection = message.src ? getConnection(*message.src, *connectionId) : nullptr;
    if (connection && connection->hasPeerConnection())
        connection->handleMessage(message);
    else
        storeMessage(*connectionId, message);
}

void Peer::storeMessage(const QString& connectionId, const ServerMessage& message)
{
    dropExpiredMessages();
    // A candidate is a few hundred bytes; anything near the frame limit is no negotiation.
    const qsizetype bytes = jsonDump(*message.payload).size() + connectionId.size();
    if (bytes >= kMaxStoredMessageBytes)
        return;
    while (!lostMessages_.empty() && bytes > kMaxStoredBytes - storedBytes_)
        dropOldestStoredConnection();
    const StoredMessage stored { message, bytes, Clock::instance().nowMs() };
    auto entry = std::find_if(lostMessages_.begin(), lostMessages_.end(),
        [&](const auto& candidate) { return candidate.first == connectionId; });
    if (entry != lostMessages_.end()) {
        if (entry->second.size() >= kMaxStoredPerConnection)
            return;
        entry->second.append(stored);
    } else {
        if (int(lostMessages_.size()) >= kMaxStoredConnections)
            dropOldestStoredConnection();
        lostMessages_.emplace_back(connectionId, QList<StoredMessage> { stored });
    }
    storedBytes_ += bytes;
    if (!expiryTimer_) {
        expiryTimer_ = new QTimer(this);
        expiryTimer_->setSingleShot(true);
        QObject::connect(expiryTimer_, &QTimer::timeout, this, [this] {
            dropExpiredMessages();
            if (!lostMessages_.empty())
                expiryTimer_->start();
        });
        expiryTimer_->setInterval(int(kStoredMessageLifeMs));
    }
    // Idle, the store still lets go of what nobody came for.
    if (!expiryTimer_->isActive())
        expiryTimer_->start();
}

void Peer::dropExpiredMessages()
{
    const qint64 oldest = Clock::instance().nowMs() - kStoredMessageLifeMs;
    for (auto& entry : lostMessages_) {
        while (!entry.second.isEmpty() && entry.second.first().storedAtMs <= oldest) {
            storedBytes_ -= entry.second.first().bytes;
            entry.second.removeFirst();
        }
    }
    std::erase_if(lostMessages_, [](const auto& entry) { return entry.second.isEmpty(); });
}

void Peer::dropOldestStoredConnection()
{
    if (lostMessages_.empty())
        return;
    for (const StoredMessage& stored : lostMessages_.front().second)
        storedBytes_ -= stored.bytes;
    lostMessages_.erase(lostMessages_.begin());
}

void Peer::removeConnection(const BaseConnection* connection)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const qsizetype before = it->second.size();
        it->second.removeIf([connection](const auto& held) { return held.get() == connection; });
        if (it->second.size() == before)
            continue;
        if (it->second.isEmpty())
            connections_.erase(it);
        return;
    }
}

void Peer::addConnection(const QString& remotePeerId, std::shared_ptr<BaseConnection> connection)
{
    if (ConnectionList* list = findPeerEntry(remotePeerId)) {
        list->append(std::move(connection));
        return;
    }
    connections_.emplace_back(remotePeerId, ConnectionList { std::move(connection) });
}

Peer::ConnectionList* Peer::findPeerEntry(const QString& remotePeerId)
{
    for (auto& entry : connections_) {
        if (entry.first == remotePeerId)
            return &entry.second;
    }
    return nullptr;
}

} // namespace peer_rtc
