#include "sync/transport/peer_transport.h"

#include "base/clock.h"
#include "base/error_text.h"
#include "core/secret_store.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/socket.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/transport/challenge_messages.h"
#include "sync/transport/transport_texts.h"

#include <QHash>
#include <QPointer>

#include <deque>

PeerTransport::PeerTransport(LocalIdentity identity, Callbacks callbacks, Options options, QObject* parent)
    : QObject(parent)
    , identity_(std::move(identity))
    , callbacks_(std::move(callbacks))
    , options_(std::move(options))
    , scheduler_(options_.scheduler ? options_.scheduler : qtTimeoutScheduler(this))
    , sender_(options_.pause)
    , targets_(scheduler_, options_.admissionWindow)
    , admissions_(scheduler_, options_.admissionWindow)
    , dialRequests_(scheduler_, options_.admissionWindow)
{
    if (!options_.connectionFactory)
        options_.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>();
    LastingRegistrations::Hooks lasting;
    lasting.connectionAllowed = [this] { return isConnectionAllowed(); };
    lasting.pairSecret = callbacks_.pairSecret;
    lasting.listen
        = [this](peer_rtc::Peer& peer, QString peerId, Route route) { listenTo(peer, peerId, route, this); };
    lasting.report = [this](Route route, QString text) { reportToDialled(route, text); };
    registrations_ = std::make_unique<LastingRegistrations>(
        identity_.deviceId, options_, scheduler_, retired_, std::move(lasting));
    oneUse_ = std::make_unique<OneUseRegistrations>(options_, scheduler_, kConnectionTimeoutMs, retired_,
        [this](peer_rtc::Peer& peer, QString peerId, QObject* context) {
            listenTo(peer, peerId, std::nullopt, context);
        });
    bindings_ = std::make_unique<ChannelBindings>(identity_.deviceId, callbacks_, options_, scheduler_,
        *registrations_, *oneUse_, targets_, admissions_);
    QObject::connect(bindings_.get(), &ChannelBindings::refused, this, &PeerTransport::refused);
    QObject::connect(
        bindings_.get(), &ChannelBindings::authenticationFailed, this, &PeerTransport::authenticationFailed);
    DialProof::Hooks hooks;
    hooks.pairedDevices = callbacks_.pairedDevices;
    hooks.pairSecret = callbacks_.pairSecret;
    hooks.paused = callbacks_.paused;
    hooks.send = [this](QString from, QString to, Json payload) {
        // Also while its registration is being confirmed: what the server held for this id
        // arrives right after its confirmation, before the registration counts as done here.
        if (peer_rtc::Peer* peer = peerAt(from))
            peer->sendNote(to, std::move(payload));
    };
    hooks.answered = [this](QString deviceId, DialProof::Meeting meeting) {
        keepPlaceFor(meeting.at, meeting.remote);
        onProven(deviceId, meeting);
    };
    hooks.asked = [this](QString deviceId, DialProof::Meeting meeting) {
        keepPlaceFor(meeting.at, meeting.remote);
        // Only the device this one dials is dialled for its asking; the other way round its
        // offer simply follows, and nothing of this device's goes to where it asked from.
        if (disposed_ || !isConnectionAllowed() || !isDialler(deviceId) || !callbacks_.onDialRequested)
            return;
        // Where it just proved itself is where this device's challenge in return looks for it
        // first: a registration of that sync's own, for that challenge only.
        targets_.noteProvenAt(deviceId, meeting.remote);
        callbacks_.onDialRequested(deviceId);
    };
    hooks.failed = [this](QString deviceId, DialProof::Outcome outcome) { onNotProven(deviceId, outcome); };
    DialProof::Options proofOptions;
    proofOptions.scheduler = scheduler_;
    proofOptions.answerWait = options_.challengeTimeout;
    proofOptions.window = options_.admissionWindow;
    proof_ = std::make_unique<DialProof>(identity_.deviceId, std::move(hooks), std::move(proofOptions));
}

PeerTransport::~PeerTransport()
{
    disposed_ = true;
    for (const auto& subscription : subscriptions_)
        QObject::disconnect(subscription);
    subscriptions_.clear();
    bindings_.reset();
    oneUse_->releaseAll();
    registrations_->stop();
    registrations_->releaseAll();
    retired_.releaseAll();
}

QString PeerTransport::unreachableText(const QString& host)
{
    return TransportTexts::unreachable(host);
}

QString PeerTransport::signalingErrorPrefix()
{
    return TransportTexts::signalingErrorPrefix();
}

QString PeerTransport::parseFailedPrefix()
{
    return TransportTexts::parseFailedPrefix();
}

QString PeerTransport::remotePausedText()
{
    return TransportTexts::remotePaused();
}

QString PeerTransport::offlineText()
{
    return TransportTexts::offline();
}

QString PeerTransport::noProofText()
{
    return TransportTexts::noProof();
}

QString PeerTransport::idTakenText()
{
    return TransportTexts::idTaken();
}

QString PeerTransport::idStillHeldText()
{
    return TransportTexts::idStillHeld();
}

peer_rtc::Peer* PeerTransport::peerAt(const QString& peerId)
{
    if (peer_rtc::Peer* held = registrations_->peerAt(peerId))
        return held;
    return oneUse_->peerAt(peerId);
}

QString PeerTransport::oneUsePeerId(const QString& deviceId) const
{
    return oneUse_->peerIdOf(deviceId);
}

QStringList PeerTransport::challengeTargets(const QString& deviceId) const
{
    const QByteArray secret = callbacks_.pairSecret ? callbacks_.pairSecret(deviceId) : QByteArray();
    return targets_.targetsFor(deviceId, meetingRecordOf(deviceId), secret);
}

bool PeerTransport::isConnectionAllowed() const
{
    return !callbacks_.connectionAllowed || callbacks_.connectionAllowed();
}

std::optional<QString> PeerTransport::deviceIdFromPeer(const QString& peerId)
{
    // A device is reachable under its stable peer id only: taking any other id as a device
    // id would give a paired device a second, always free, id that anyone may register.
    static const QString prefix = PairingCodeGenerator::stablePeerId(QString());
    if (!peerId.startsWith(prefix) || peerId.size() == prefix.size())
        return std::nullopt;
    return peerId.mid(prefix.size());
}

QString PeerTransport::transferKey(const QString& deviceId, peer_rtc::DataConnection& connection)
{
    return ChannelBindings::keyOf(deviceId, connection);
}

std::function<QByteArray(QString)> PeerTransport::pairSecretFrom(std::shared_ptr<SecretStore> secrets)
{
    return [secrets](const QString& deviceId) {
        if (!secrets)
            return QByteArray();
        const QString stored = secrets->read(SecretStore::pairSecretKeyFor(deviceId));
        const auto decoded
            = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? decoded.decoded : QByteArray();
    };
}

bool PeerTransport::hasPeer() const
{
    return registrations_->hasPeer();
}

bool PeerTransport::hasOldFormPeer() const
{
    return registrations_->hasOldFormPeer();
}

MeetingRecord PeerTransport::meetingRecordOf(const QString& deviceId) const
{
    return options_.meetings ? options_.meetings->recordOf(deviceId) : MeetingRecord {};
}

QString PeerTransport::peerIdFor(const QString& deviceId) const
{
    return ChallengeTargets::peerIdOf(deviceId, meetingRecordOf(deviceId));
}

void PeerTransport::retryRegistrationsNow()
{
    if (!disposed_)
        registrations_->retryNow();
}

bool PeerTransport::registrationRetryPending() const
{
    return registrations_->retryPending();
}

QCoro::Task<bool> PeerTransport::ensurePeer()
{
    auto registering = registrations_->ensureAll();
    co_return co_await std::move(registering);
}

void PeerTransport::listenTo(
    peer_rtc::Peer& peer, const QString& peerId, std::optional<Route> route, QObject* context)
{
    std::vector<QMetaObject::Connection> made;
    // Anyone may offer a connection to a public peer id: a pipeline is built only for the
    // registration that proved itself a moment ago.
    peer.setOfferGate(
        [this, peerId](QString remotePeerId) { return admitOffer(peerId, std::move(remotePeerId)); });
    made.push_back(QObject::connect(&peer, &peer_rtc::Peer::connection, context,
        [this, peerId](std::shared_ptr<peer_rtc::DataConnection> connection) {
            acceptIncoming(std::move(connection), peerId);
        }));
    made.push_back(QObject::connect(&peer, &peer_rtc::Peer::note, context,
        [this, peerId, route](const QString& remotePeerId, const Json& payload) {
            onNote(peerId, remotePeerId, payload, route);
        }));
    made.push_back(QObject::connect(
        &peer, &peer_rtc::Peer::expired, context, [this, peerId](const QString& remotePeerId) {
            if (!disposed_)
                proof_->onExpired(peerId, remotePeerId);
        }));
    // A sync's own registration goes with its listeners; the lasting ones' are let go at the end.
    if (route)
        subscriptions_.insert(subscriptions_.end(), made.begin(), made.end());
}

void PeerTransport::reportToDialled(Route route, const QString& text)
{
    QStringList devices;
    for (const QString& deviceId : bindings_->dialledDevices()) {
        // A device that has moved never needed the old form.
        if (route.kind == Route::legacy && meetingRecordOf(deviceId).moved())
            continue;
        devices << deviceId;
    }
    for (const QString& deviceId : devices)
        if (callbacks_.onError)
            callbacks_.onError(deviceId, text);
}

QCoro::Task<bool> PeerTransport::dialIfInitiator(QString deviceId)
{
    const QPointer<PeerTransport> self(this);
    if (!isConnectionAllowed())
        co_return false;
    registrations_->clearFailure();
    if (!options_.meetings || !meetingRecordOf(deviceId).moved()) {
        // The device may still be reached, or reach us, in the old form: every registration.
        auto ensuring = registrations_->ensureAll();
        co_await std::move(ensuring);
    } else {
        // Moved: whoever holds "MW-<device id>" is no concern of this sync.
        auto ensuring = registrations_->ensureMeeting();
        co_await std::move(ensuring);
    }
    if (!self || disposed_ || deviceId == identity_.deviceId)
        co_return false;
    if (!registrations_->hasOwn()) {
        const QString failure = registrations_->failure();
        notReached(deviceId, failure.isEmpty() ? unreachableText(options_.signaling.host) : failure);
        co_return false;
    }
    const QByteArray secret = callbacks_.pairSecret ? callbacks_.pairSecret(deviceId) : QByteArray();
    if (secret.isEmpty()) {
        // Nothing could prove itself to this device, nor this device to it.
        Q_EMIT authenticationFailed(deviceId);
        co_return false;
    }
    // Whoever holds the ids the device may be at proves the pair secret before it hears
    // anything more, also when it asked a moment ago (its id may have changed hands since);
    // then the one of the two whose id sorts first dials, so they never dial each other. Any
    // of those ids may be someone else's, who reads where the challenge came from: a
    // registration of this sync's own, left when the sync is done with the server.
    auto opening = oneUse_->open(deviceId);
    OneUseRegistration* seat = co_await std::move(opening);
    if (!self || disposed_)
        co_return false;
    if (!seat) {
        notReached(deviceId, unreachableText(options_.signaling.host));
        co_return false;
    }
    const QStringList targets = challengeTargets(deviceId);
    // The answer comes from one of them, however many strangers write to this registration.
    for (const QString& target : targets)
        keepPlaceFor(seat->peerId(), target);
    proof_->challenge(deviceId, seat->peerId(), targets);
    targets_.forget(deviceId);
    co_return true;
}

void PeerTransport::keepPlaceFor(const QString& at, const QString& remote)
{
    if (peer_rtc::Peer* peer = peerAt(at))
        peer->socket().reserveSender(remote);
}

bool PeerTransport::isDialler(const QString& deviceId) const
{
    return identity_.deviceId < deviceId;
}

void PeerTransport::onNote(
    const QString& at, const QString& remotePeerId, const Json& payload, std::optional<Route> route)
{
    if (disposed_ || !isConnectionAllowed())
        return;
    const auto type = payload.find("type");
    if (type != payload.end() && *type == peer_rtc::Peer::kDialRequestType) {
        if (route)
            onDialRequest(remotePeerId, payload, *route);
        return;
    }
    if (challenge_messages::isLeft(payload)) {
        // Its holder is leaving it: whatever went there next would reach whoever takes it.
        targets_.left(remotePeerId);
        return;
    }
    proof_->onNote(at, remotePeerId, payload);
}

void PeerTransport::onProven(const QString& deviceId, const DialProof::Meeting& meeting)
{
    if (disposed_)
        return;
    // When this device dials, it dials the registration that proved itself, right after its own
    // proof went there. Otherwise the device, asked, challenges this one in turn, first at the
    // registration of this sync's own it just heard from: should this device leave that one
    // before, it tells the device so. Where the device answered is no concern of later syncs.
    if (!isDialler(deviceId)) {
        oneUse_->tellWhenLeft(meeting.at, meeting.remote);
        return;
    }
    dialMeeting(deviceId, meeting);
}

void PeerTransport::dialMeeting(const QString& deviceId, const DialProof::Meeting& meeting)
{
    peer_rtc::Peer* from = peerAt(meeting.at);
    if (!from)
        return;
    try {
        std::shared_ptr<peer_rtc::DataConnection> connection = from->connect(meeting.remote);
        bindings_->bindDialled(deviceId, std::move(connection), meeting.at);
    } catch (const std::exception&) {
        oneUse_->close(deviceId);
        if (callbacks_.onError)
            callbacks_.onError(deviceId, errorText(std::current_exception()));
    }
}

void PeerTransport::onNotProven(const QString& deviceId, DialProof::Outcome outcome)
{
    if (disposed_)
        return;
    // The sync ends here: nothing more comes to its registration.
    oneUse_->close(deviceId);
    switch (outcome) {
    case DialProof::Outcome::paused:
        notReached(deviceId, remotePausedText());
        break;
    case DialProof::Outcome::offline:
        notReached(deviceId, offlineText());
        break;
    case DialProof::Outcome::silent:
        notReached(deviceId, noProofText());
        break;
    }
}

void PeerTransport::notReached(const QString& deviceId, const QString& text)
{
    if (callbacks_.onNotReached)
        callbacks_.onNotReached(deviceId, text);
}

void PeerTransport::onDialRequest(const QString& remotePeerId, const Json& payload, Route route)
{
    if (disposed_ || !isConnectionAllowed() || !callbacks_.onDialRequested)
        return;
    // Anyone may send one. Only a paired device this one dials is read any further, a few
    // requests per window, each only as far as its fixed-size fields; it is heard when it proves
    // the pair secret, is fresh, and was not heard before.
    const std::optional<QString> deviceId = deviceFor(remotePeerId, route);
    if (!deviceId || !isDialler(*deviceId))
        return;
    const QByteArray secret = callbacks_.pairSecret ? callbacks_.pairSecret(*deviceId) : QByteArray();
    if (dialRequests_.hear(*deviceId, identity_.deviceId, secret, payload, Clock::instance().nowMs()))
        callbacks_.onDialRequested(*deviceId);
}

std::optional<QString> PeerTransport::deviceFor(const QString& peerId, Route route) const
{
    if (route.kind != Route::legacy) {
        const std::optional<QString> meetingId = MeetingBook::meetingIdFromPeer(peerId);
        if (!meetingId || !options_.meetings)
            return std::nullopt;
        return options_.meetings->deviceWithMeetingId(*meetingId);
    }
    std::optional<QString> deviceId = deviceIdFromPeer(peerId);
    // A device that said it reaches us at our meeting id never comes in the old form again:
    // whatever does is someone else holding its device id.
    if (deviceId && meetingRecordOf(*deviceId).settled)
        return std::nullopt;
    return deviceId;
}

QString PeerTransport::nameOf(const QString& peerId) const
{
    if (std::optional<QString> deviceId = deviceIdFromPeer(peerId))
        return *deviceId;
    if (const std::optional<QString> meetingId = MeetingBook::meetingIdFromPeer(peerId);
        meetingId && options_.meetings)
        return options_.meetings->deviceWithMeetingId(*meetingId).value_or(peerId);
    return peerId;
}

QCoro::Task<bool> PeerTransport::admitOffer(QString at, QString peerId)
{
    // Only the registration that proved itself to this one a moment ago, once per proof: an
    // offer from anyone else is answered with nothing, so learns no address of this device.
    const std::optional<QString> deviceId = disposed_ ? std::nullopt : proof_->admit(at, peerId);
    if (!deviceId) {
        Q_EMIT refused(nameOf(peerId));
        co_return false;
    }
    const QPointer<PeerTransport> self(this);
    bool paired = false;
    if (isConnectionAllowed() && !disposed_ && callbacks_.isPairedDevice) {
        try {
            auto checking = callbacks_.isPairedDevice(*deviceId);
            paired = co_await std::move(checking);
        } catch (const std::exception&) {
            // A paired list that cannot be read pairs nobody.
            paired = false;
        }
    }
    if (!self || disposed_)
        co_return false;
    // Counted after the wait, and at admission: a connection that ends at once (LEAVE right
    // after its OFFER) still used its admission, so offering over and over builds nothing more.
    if (paired && admissions_.hasRoom(*deviceId)) {
        admissions_.count(*deviceId);
        // Read by acceptIncoming, which the Peer calls right after this gate said yes.
        admitted_.insert(qMakePair(at, peerId), *deviceId);
        co_return true;
    }
    Q_EMIT refused(*deviceId);
    co_return false;
}

void PeerTransport::acceptIncoming(std::shared_ptr<peer_rtc::DataConnection> connection, QString at)
{
    // Whoever it is, it is a stranger until it proved the pair secret.
    connection->setInboundLimits(peer_rtc::DataConnection::kUnprovenInbound);
    auto accepting = acceptIncomingTask(std::move(connection), std::move(at));
    Q_UNUSED(accepting);
}

QCoro::Task<void> PeerTransport::acceptIncomingTask(
    std::shared_ptr<peer_rtc::DataConnection> connection, QString at)
{
    const auto admitted = admitted_.find(qMakePair(at, connection->peer()));
    const std::optional<QString> deviceId
        = admitted == admitted_.end() ? std::nullopt : std::optional<QString>(admitted.value());
    if (admitted != admitted_.end())
        admitted_.erase(admitted);
    if (!deviceId || !isConnectionAllowed()) {
        connection->dispose();
        Q_EMIT refused(deviceId.value_or(nameOf(connection->peer())));
        co_return;
    }
    // The other side speaks first as soon as its channel opens; keep what arrives while the
    // paired list is read.
    auto early = std::make_shared<std::deque<Json>>();
    const QMetaObject::Connection holding = QObject::connect(connection.get(),
        &peer_rtc::DataConnection::data, this, [early](const Json& value) { early->push_back(value); });
    const QPointer<PeerTransport> self(this);
    bool paired = false;
    if (callbacks_.isPairedDevice) {
        try {
            auto checking = callbacks_.isPairedDevice(*deviceId);
            paired = co_await std::move(checking);
        } catch (const std::exception&) {
            // A paired list that cannot be read pairs nobody.
            paired = false;
        }
    }
    QObject::disconnect(holding);
    if (!self || disposed_ || !paired) {
        connection->dispose();
        if (self && !disposed_)
            Q_EMIT refused(*deviceId);
        co_return;
    }
    const QString key = transferKey(*deviceId, *connection);
    bindings_->bindThrough(*deviceId, connection, at);
    for (const Json& value : *early)
        if (self)
            bindings_->receive(key, value);
}

void PeerTransport::bindConnection(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection)
{
    bindings_->bind(std::move(deviceId), std::move(connection));
}

bool PeerTransport::hasPartialTransfer(const QString& deviceId) const
{
    return bindings_->hasPartialTransfer(deviceId);
}

std::shared_ptr<peer_rtc::DataConnection> PeerTransport::dialledConnection(const QString& deviceId) const
{
    return bindings_->dialled(deviceId);
}

void PeerTransport::dropDialledConnection(const QString& deviceId)
{
    bindings_->dropDialled(deviceId);
}

QCoro::Task<void> PeerTransport::sendSnapshotExchange(
    std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes)
{
    auto sending = sendChunked(std::move(connection), std::move(bytes), false);
    co_await std::move(sending);
}

QCoro::Task<void> PeerTransport::sendOverwriteSnapshot(
    std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes)
{
    auto sending = sendChunked(std::move(connection), std::move(bytes), true);
    co_await std::move(sending);
}

QCoro::Task<void> PeerTransport::sendChunked(
    std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes, bool overwrite)
{
    const QString name = identity_.deviceName;
    const ChunkedPayloadSender sender = sender_;
    auto sending = sender.sendBytes(
        std::move(bytes),
        [name, overwrite](const QString& chunk, bool last) {
            const Json message = overwrite ? OverwriteSnapshotMessage { name, chunk, last }.toJson()
                                           : SnapshotExchangeMessage { name, chunk, last }.toJson();
            return jsonDump(message);
        },
        [connection](QByteArray message) { return connection->sendText(std::move(message)); });
    co_await std::move(sending);
}

QCoro::Task<void> PeerTransport::dispose()
{
    disposed_ = true;
    registrations_->stop();
    for (const auto& subscription : subscriptions_)
        QObject::disconnect(subscription);
    subscriptions_.clear();
    bindings_->dispose();
    admissions_.clear();
    dialRequests_.clear();
    admitted_.clear();
    targets_.clear();
    proof_->clear();
    oneUse_->releaseAll();
    registrations_->releaseAll();
    retired_.releaseAll();
    co_return;
}
