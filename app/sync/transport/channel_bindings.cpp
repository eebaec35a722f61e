#include "sync/transport/channel_bindings.h"

#include "base/error_text.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/transport/admission_counter.h"
#include "sync/transport/challenge_targets.h"
#include "sync/transport/channel_authenticator.h"
#include "sync/transport/lasting_registrations.h"
#include "sync/transport/meeting_exchange.h"
#include "sync/transport/meeting_note.h"
#include "sync/transport/one_use_registrations.h"
#include "sync/transport/transport_texts.h"

#include <QPointer>
#include <QTimer>

namespace {

const char* const kIdentityProperty = "morrowick.transport_identity";

// A number no other connection object of this process ever gets.
quint64 connectionIdentity(peer_rtc::DataConnection& connection)
{
    static quint64 next = 0;
    const QVariant held = connection.property(kIdentityProperty);
    if (held.isValid())
        return held.toULongLong();
    const quint64 number = ++next;
    connection.setProperty(kIdentityProperty, number);
    return number;
}

// In a channel's nonce: the sender knows meeting ids.
const char* const kMeetingFlag = "meeting";

QCoro::Task<void> sendOne(std::shared_ptr<peer_rtc::DataConnection> connection, Json message)
{
    auto sending = connection->send(std::move(message));
    co_await std::move(sending);
}

} // namespace

ChannelBindings::ChannelBindings(QString ownDeviceId, PeerTransportCallbacks callbacks,
    PeerTransportOptions options, TimeoutScheduler scheduler, LastingRegistrations& registrations,
    OneUseRegistrations& oneUse, ChallengeTargets& targets, AdmissionCounter& admissions, QObject* parent)
    : QObject(parent)
    , ownDeviceId_(std::move(ownDeviceId))
    , callbacks_(std::move(callbacks))
    , options_(std::move(options))
    , scheduler_(std::move(scheduler))
    , oneUse_(oneUse)
    , admissions_(admissions)
    , exchangeReceiver_(QStringLiteral("morrowick-p2p-incoming-"), options_.maxTransferBytes)
    , overwriteReceiver_(QStringLiteral("morrowick-p2p-overwrite-in-"), options_.maxTransferBytes)
{
    meetings_ = std::make_unique<MeetingExchange>(
        options_.meetings, registrations, targets,
        [this](const QString& key) { return bindings_.value(key); }, callbacks_.onError);
}

ChannelBindings::~ChannelBindings()
{
    for (const std::shared_ptr<ChannelBinding>& binding : std::as_const(bindings_))
        for (const auto& subscription : binding->subscriptions)
            QObject::disconnect(subscription);
}

QString ChannelBindings::keyOf(const QString& deviceId, peer_rtc::DataConnection& connection)
{
    return deviceId + QLatin1Char(':') + QString::number(connectionIdentity(connection));
}

void ChannelBindings::bindDialled(
    QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at)
{
    dialled_[deviceId] = connection;
    bindThrough(std::move(deviceId), std::move(connection), std::move(at));
}

void ChannelBindings::bindThrough(
    QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at)
{
    const QString key = connection ? keyOf(deviceId, *connection) : QString();
    bind(std::move(deviceId), std::move(connection));
    if (const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
        binding && binding->at.isEmpty())
        binding->at = std::move(at);
}

void ChannelBindings::bind(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection)
{
    // An ended connection is never bound: nothing would ever take its binding away again.
    if (!connection || connection->isDisposed() || connection->areEventsClosed())
        return;
    const QString key = keyOf(deviceId, *connection);
    if (bindings_.contains(key))
        return;
    connection->setInboundLimits(peer_rtc::DataConnection::kUnprovenInbound);
    auto binding = std::make_shared<ChannelBinding>();
    binding->deviceId = deviceId;
    binding->connection = connection;
    const auto dialled = dialled_.find(deviceId);
    binding->dialled = dialled != dialled_.end() && dialled->second == connection;
    bindings_.insert(key, binding);

    peer_rtc::DataConnection* raw = connection.get();
    binding->subscriptions = {
        QObject::connect(raw, &peer_rtc::DataConnection::data, this,
            [this, key](const Json& value) { receive(key, value); }),
        QObject::connect(raw, &peer_rtc::BaseConnection::close, this, [this, key] { onClosedEvent(key); }),
        QObject::connect(raw, &peer_rtc::DataConnection::open, this, [this, key] { onOpened(key); }),
        QObject::connect(raw, &peer_rtc::BaseConnection::error, this,
            [this, key](const QString& message) { onConnectionError(key, message); }),
        QObject::connect(
            raw, &peer_rtc::BaseConnection::eventsClosed, this, [this, key] { onConnectionEnded(key); }),
    };
    if (connection->isOpen())
        QTimer::singleShot(0, this, [this, key] { onOpened(key); });

    // A connection that never opens would otherwise keep its pipeline for good.
    const QPointer<ChannelBindings> self(this);
    const std::weak_ptr<ChannelBinding> weak = binding;
    scheduler_(options_.bindTimeout, [self, weak, key] {
        const auto held = weak.lock();
        if (self && held && !held->authenticated && !held->refused && self->bindings_.value(key) == held)
            self->failAuthentication(key, false);
    });
}

void ChannelBindings::onOpened(const QString& key)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    if (!binding || binding->authenticator || binding->refused)
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection || connection->isDisposed())
        return;
    const QByteArray secret = callbacks_.pairSecret ? callbacks_.pairSecret(binding->deviceId) : QByteArray();
    // The proofs cover this channel's certificates; a channel without them (one whose other end
    // presented a certificate its description does not name) cannot be proven at all.
    binding->authenticator = std::make_unique<ChannelAuthenticator>(ownDeviceId_, binding->deviceId, secret,
        connection->dtlsFingerprints().value_or(peer_rtc::DtlsFingerprints {}));
    if (binding->authenticator->state() == ChannelAuthenticator::State::Failed) {
        failAuthentication(key, true);
        return;
    }
    for (Json& message : binding->authenticator->start()) {
        // Earlier builds read the nonce by its own two keys and pass this one over.
        if (options_.meetings)
            message[kMeetingFlag] = true;
        auto sending = sendOne(connection, std::move(message));
        Q_UNUSED(sending);
    }
    const QPointer<ChannelBindings> self(this);
    const std::weak_ptr<ChannelBinding> weak = binding;
    scheduler_(options_.authenticationTimeout, [self, weak, key] {
        const auto held = weak.lock();
        if (self && held && !held->authenticated && !held->refused && self->bindings_.value(key) == held)
            self->failAuthentication(key, false);
    });
}

void ChannelBindings::forgetDialled(
    const QString& deviceId, const std::shared_ptr<peer_rtc::DataConnection>& connection)
{
    const auto dialled = dialled_.find(deviceId);
    if (dialled != dialled_.end() && dialled->second == connection)
        dialled_.erase(dialled);
}

void ChannelBindings::failAuthentication(const QString& key, bool proofRefused)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    if (!binding || binding->refused)
        return;
    binding->refused = true;
    oneUse_.closeIfAt(binding->deviceId, binding->at);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection)
        return;
    forgetDialled(binding->deviceId, connection);
    if (proofRefused) {
        // This side's proof went out a moment ago, in answer to the one refused here: ended at
        // once, the channel could drop it, and the other side would wait for the connect time
        // instead of telling its user the pairing check failed. Nothing more of it is read.
        const std::weak_ptr<peer_rtc::DataConnection> held = connection;
        scheduler_(options_.refusalGrace, [held] {
            if (const std::shared_ptr<peer_rtc::DataConnection> ending = held.lock())
                ending->dispose();
        });
    } else {
        // Like a connection from an unpaired device: ended without a word to either side.
        connection->dispose();
    }
    const QString deviceId = binding->deviceId;
    const QPointer<ChannelBindings> self(this);
    if (proofRefused)
        Q_EMIT authenticationFailed(deviceId);
    if (self)
        Q_EMIT refused(deviceId);
}

void ChannelBindings::reportOpening(const QString& key)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    if (!binding || openedKeys_.contains(key))
        return;
    openedKeys_.insert(key);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (connection && callbacks_.onChannelOpen)
        callbacks_.onChannelOpen(binding->deviceId, connection);
}

void ChannelBindings::receive(const QString& key, const Json& value)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    if (!binding || binding->refused)
        return;
    if (binding->authenticated) {
        // A sync message sent as JSON text is one more parse, of up to a whole message: it
        // waits its turn with the messages around it, and a long one is parsed off the window.
        const bool text = value.is_string();
        const auto deliver
            = [this, key, text](InboundQueue::Parsed parsed) { handleWire(key, std::move(parsed), text); };
        if (!binding->wire)
            binding->wire = std::make_unique<InboundQueue>(peer_rtc::DataConnection::kProvenInbound);
        if (text)
            binding->wire->push(QByteArray::fromStdString(value.get_ref<const std::string&>()), deliver);
        else if (binding->wire->isEmpty())
            handleWire(key, { value, {} }, false);
        else
            binding->wire->pushValue(value, deliver);
        return;
    }
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection)
        return;
    if (!binding->authenticator) {
        onOpened(key);
        if (binding->refused || !binding->authenticator)
            return;
    }
    if (value.is_object() && value.value("type", Json()) == ChannelAuthenticator::kNonceType
        && value.value(kMeetingFlag, Json()) == Json(true))
        binding->peerMeets = true;
    for (Json& message : binding->authenticator->receive(value)) {
        if (options_.meetings && message.value("type", Json()) == ChannelAuthenticator::kNonceType)
            message[kMeetingFlag] = true;
        auto sending = sendOne(connection, std::move(message));
        Q_UNUSED(sending);
    }
    switch (binding->authenticator->state()) {
    case ChannelAuthenticator::State::Failed:
        failAuthentication(key, true);
        break;
    case ChannelAuthenticator::State::Done: {
        binding->authenticated = true;
        // A paired device: its messages may be as long as a channel carries.
        connection->setInboundLimits(peer_rtc::DataConnection::kProvenInbound);
        // The device's newest connection; an older one still open keeps its own transfers, which
        // end with it and never mix with this one's.
        currentKeys_.insert(binding->deviceId, key);
        if (!binding->dialled)
            admissions_.giveBack(binding->deviceId);
        // The sync has its channel: its own registration has done its work.
        oneUse_.close(binding->deviceId);
        // Before the engine's first message: the other end has just proven the pair secret.
        if (options_.meetings && binding->peerMeets) {
            auto telling = meetings_->tell(key);
            Q_UNUSED(telling);
        }
        reportOpening(key);
        break;
    }
    case ChannelAuthenticator::State::Waiting:
        break;
    }
}

void ChannelBindings::handleWire(const QString& key, InboundQueue::Parsed parsed, bool fromText)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    const std::shared_ptr<peer_rtc::DataConnection> connection
        = binding ? binding->connection.lock() : nullptr;
    if (!connection)
        return;
    const QString deviceId = binding->deviceId;
    std::optional<SyncWireMessage> message;
    try {
        if (!parsed.value)
            throw JsonParseError(parsed.error.toStdString());
        // A JSON text inside the connection's own frame had to give an object; any other value
        // the connection decoded itself is no sync message.
        if (!parsed.value->is_object()) {
            if (fromText)
                throw std::runtime_error("sync message is not a JSON object");
            return;
        }
        Json object = std::move(*parsed.value);
        // Where the devices meet is the transport's own business; the engine never sees it.
        if (options_.meetings && binding->peerMeets && object.value("type", Json()) == MeetingNote::kType) {
            auto taking = meetings_->take(key, std::move(object));
            Q_UNUSED(taking);
            return;
        }
        message = SyncWireMessage::parse(object);
    } catch (const std::exception&) {
        if (callbacks_.onError)
            callbacks_.onError(
                deviceId, TransportTexts::parseFailedPrefix() + errorText(std::current_exception()));
        return;
    }
    auto applying = applyWire(deviceId, connection, std::move(*message));
    Q_UNUSED(applying);
}

QCoro::Task<void> ChannelBindings::applyWire(
    QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message)
{
    const QPointer<ChannelBindings> self(this);
    std::optional<QString> failure;
    try {
        if (callbacks_.onWire) {
            auto applying = callbacks_.onWire(deviceId, connection, std::move(message));
            co_await std::move(applying);
        }
    } catch (const std::exception&) {
        failure = errorText(std::current_exception());
    }
    if (failure && self && !disposed_ && callbacks_.onError)
        callbacks_.onError(deviceId, TransportTexts::parseFailedPrefix() + *failure);
}

void ChannelBindings::onClosedEvent(const QString& key)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    // A connection that never proved itself is nobody the engine knows of; its end must not
    // disturb the paired device's own transfers.
    if (!binding || binding->refused || (!binding->authenticated && !binding->dialled))
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    const auto dialled = dialled_.find(binding->deviceId);
    if (dialled != dialled_.end() && (!connection || dialled->second == connection))
        dialled_.erase(dialled);
    if (binding->authenticated) {
        dropTransfers(key);
        // A connection a newer one of the same device replaced: what runs now is not its own.
        if (currentKeys_.value(binding->deviceId) != key)
            return;
        currentKeys_.remove(binding->deviceId);
    }
    if (callbacks_.onClosed)
        callbacks_.onClosed(binding->deviceId);
}

void ChannelBindings::onConnectionError(const QString& key, const QString& message)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.value(key);
    if (!binding || !binding->dialled || binding->authenticated || binding->refused)
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection || message != peer_rtc::Peer::couldNotConnectText(connection->peer()))
        return;
    // The server could not reach the device this dial went to: the dial is over (its close
    // follows), and that device alone hears why, once.
    binding->refused = true;
    oneUse_.closeIfAt(binding->deviceId, binding->at);
    forgetDialled(binding->deviceId, connection);
    // The server's text names the peer id dialled; a meeting id is never shown, so the device
    // is named by its old form, as earlier builds named it.
    const QString shown = MeetingBook::meetingIdFromPeer(connection->peer())
        ? peer_rtc::Peer::couldNotConnectText(PairingCodeGenerator::stablePeerId(binding->deviceId))
        : message;
    if (callbacks_.onError)
        callbacks_.onError(binding->deviceId, TransportTexts::signalingErrorPrefix() + shown);
}

void ChannelBindings::onConnectionEnded(const QString& key)
{
    const std::shared_ptr<ChannelBinding> binding = bindings_.take(key);
    if (!binding)
        return;
    for (const auto& subscription : binding->subscriptions)
        QObject::disconnect(subscription);
    binding->subscriptions.clear();
    if (!binding->authenticated)
        oneUse_.closeIfAt(binding->deviceId, binding->at);
    openedKeys_.remove(key);
    dropTransfers(key);
    // The device's proven connection ended without its "close": ended here (a LEAVE from the
    // server, the engine giving up on it), or its events ended some other way. The engine hears
    // of it all the same, or a sync on it would wait for ever.
    const bool endsCurrent = binding->authenticated && currentKeys_.value(binding->deviceId) == key;
    if (endsCurrent)
        currentKeys_.remove(binding->deviceId);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    forgetDialled(binding->deviceId, connection);
    // Events that ended without the connection (an offer that reused its id) leave a pipeline
    // nobody listens to any more.
    if (connection && !connection->isDisposed())
        connection->dispose();
    if (endsCurrent && !disposed_ && callbacks_.onClosed)
        callbacks_.onClosed(binding->deviceId);
}

void ChannelBindings::dropTransfers(const QString& key)
{
    exchangeReceiver_.remove(key);
    overwriteReceiver_.remove(key);
}

bool ChannelBindings::hasPartialTransfer(const QString& deviceId) const
{
    for (auto it = bindings_.cbegin(); it != bindings_.cend(); ++it)
        if (it.value()->deviceId == deviceId
            && (exchangeReceiver_.hasPartial(it.key()) || overwriteReceiver_.hasPartial(it.key())))
            return true;
    return false;
}

std::shared_ptr<peer_rtc::DataConnection> ChannelBindings::dialled(const QString& deviceId) const
{
    const auto it = dialled_.find(deviceId);
    return it == dialled_.end() ? nullptr : it->second;
}

void ChannelBindings::dropDialled(const QString& deviceId)
{
    const auto it = dialled_.find(deviceId);
    if (it == dialled_.end())
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = it->second;
    dialled_.erase(it);
    connection->dispose();
}

QStringList ChannelBindings::dialledDevices() const
{
    QStringList devices;
    for (const auto& [deviceId, connection] : dialled_)
        devices << deviceId;
    return devices;
}

void ChannelBindings::dispose()
{
    disposed_ = true;
    exchangeReceiver_.clearAll();
    overwriteReceiver_.clearAll();
    // Unheard from here on: the connections that end below take nothing with them.
    for (const std::shared_ptr<ChannelBinding>& binding : std::as_const(bindings_))
        for (const auto& subscription : binding->subscriptions)
            QObject::disconnect(subscription);
    bindings_.clear();
    for (auto& [deviceId, connection] : dialled_)
        connection->dispose();
    dialled_.clear();
    openedKeys_.clear();
    currentKeys_.clear();
}
