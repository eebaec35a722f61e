#include "sync/transport/peer_transport.h"

#include "base/clock.h"
#include "base/error_text.h"
#include "base/inbound_queue.h"
#include "core/secret_store.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/peer_options.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/socket.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/transport/channel_authenticator.h"
#include "sync/transport/meeting_note.h"
#include "sync/transport/registration_wait.h"

#include <QHash>

#include <QPointer>
#include <QTimer>

#include <deque>

// One bound connection: whose it is, whether this device dialled it, and how far the proof of
// the other end has come. The engine hears of it only once it is authenticated.
struct PeerTransport::Binding {
    QString deviceId;
    std::weak_ptr<peer_rtc::DataConnection> connection;
    bool dialled = false;
    // The peer id of this device's registration the connection came through, when known.
    QString at;
    std::unique_ptr<ChannelAuthenticator> authenticator;
    bool authenticated = false;
    bool refused = false;
    // The other end said, in its nonce, that it knows meeting ids; only then does "meeting" go
    // to it (an earlier build would take it for a sync message it cannot read).
    bool peerMeets = false;
    // The last "meeting" message sent on this channel.
    std::optional<Json> meetingSent;
    // The proven messages in their order, a message sent as JSON text parsed in its turn.
    std::unique_ptr<InboundQueue> wire;
    // The connection's signals this binding listens to; they go with it.
    std::vector<QMetaObject::Connection> subscriptions;
};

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

// Lets go of a Peer outside whatever signal of it may be running.
void releasePeer(std::unique_ptr<peer_rtc::Peer> peer)
{
    if (!peer)
        return;
    peer->dispose();
    peer.release()->deleteLater();
}

QCoro::Task<void> sendOne(std::shared_ptr<peer_rtc::DataConnection> connection, Json message)
{
    auto sending = connection->send(std::move(message));
    co_await std::move(sending);
}

} // namespace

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
    , exchangeReceiver_(QStringLiteral("morrowick-p2p-incoming-"), options_.maxTransferBytes)
    , overwriteReceiver_(QStringLiteral("morrowick-p2p-overwrite-in-"), options_.maxTransferBytes)
{
    if (!options_.connectionFactory)
        options_.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>();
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
        // Where it just proved itself is where this device's challenge looks for it first.
        targets_.noteProvenAt(deviceId, meeting.remote);
        // Only the device this one dials is dialled for its asking; the other way round its
        // offer simply follows.
        if (!disposed_ && isConnectionAllowed() && isDialler(deviceId) && callbacks_.onDialRequested)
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
    for (const std::shared_ptr<Binding>& binding : std::as_const(bindings_))
        for (const auto& subscription : binding->subscriptions)
            QObject::disconnect(subscription);
    for (auto& [deviceId, seat] : oneUse_)
        releasePeer(seat->close());
    oneUse_.clear();
    releasePeer(std::move(legacy_.peer));
    releasePeer(std::move(meeting_.peer));
    for (auto& [deviceId, held] : rendezvous_)
        releasePeer(std::move(held.peer));
    for (auto& retired : retiredPeers_)
        releasePeer(std::move(retired));
}

QString PeerTransport::unreachableText(const QString& host)
{
    return QStringLiteral("无法连接配对服务器（") + host + QStringLiteral("）");
}

QString PeerTransport::signalingErrorPrefix()
{
    return QStringLiteral("信令错误：");
}

QString PeerTransport::parseFailedPrefix()
{
    return QStringLiteral("同步数据解析/合并失败：");
}

QString PeerTransport::remotePausedText()
{
    return QStringLiteral("对方已暂停同步（对方的默认同步行为为「不同步」），本次未同步");
}

QString PeerTransport::offlineText()
{
    return QStringLiteral("对方不在线（未连接配对服务器），请在对方设备上打开应用后重试");
}

QString PeerTransport::noProofText()
{
    return QStringLiteral(
        "对方未回应身份验证（可能仍是旧版本，或其编号已被他人占用），为保护本机网络地址，未发起连接");
}

QString PeerTransport::idTakenText()
{
    return QStringLiteral("本机在配对服务器上的编号已被他人占用，请稍后重试");
}

QString PeerTransport::idStillHeldText()
{
    return QStringLiteral("配对服务器仍保留着本机上一次的连接，约 1 分钟后会自动重新连接，请稍后重试");
}

PeerTransport::Registration& PeerTransport::registration(const Route& route)
{
    switch (route.kind) {
    case Route::legacy:
        return legacy_;
    case Route::rendezvous:
        return rendezvous_[route.deviceId];
    case Route::meeting:
        break;
    }
    return meeting_;
}

PeerTransport::Registration* PeerTransport::registrationAt(const QString& peerId)
{
    if (peerId.isEmpty())
        return nullptr;
    for (Registration* held : { &meeting_, &legacy_ })
        if (held->peer && held->peerId == peerId)
            return held;
    for (auto& [deviceId, held] : rendezvous_)
        if (held.peer && held.peerId == peerId)
            return &held;
    return nullptr;
}

PeerTransport::Registration* PeerTransport::ownRegistration()
{
    Registration& held = options_.meetings ? meeting_ : legacy_;
    return held.peer && !held.opening ? &held : nullptr;
}

peer_rtc::Peer* PeerTransport::peerAt(const QString& peerId)
{
    if (Registration* held = registrationAt(peerId))
        return held->peer.get();
    for (const auto& [deviceId, seat] : oneUse_)
        if (!peerId.isEmpty() && seat->peerId() == peerId)
            return seat->peer();
    return nullptr;
}

QString PeerTransport::oneUsePeerId(const QString& deviceId) const
{
    const auto it = oneUse_.find(deviceId);
    return it != oneUse_.end() && it->second->isOpen() ? it->second->peerId() : QString();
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
    return deviceId + QLatin1Char(':') + QString::number(connectionIdentity(connection));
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
    const Registration& primary = options_.meetings ? meeting_ : legacy_;
    return primary.peer != nullptr && !primary.opening && !legacy_.opening
        && !primary.peer->isReregistering();
}

bool PeerTransport::hasOldFormPeer() const
{
    return legacy_.peer != nullptr && !legacy_.opening && !legacy_.peer->isReregistering();
}

MeetingRecord PeerTransport::meetingRecordOf(const QString& deviceId) const
{
    return options_.meetings ? options_.meetings->recordOf(deviceId) : MeetingRecord {};
}

QString PeerTransport::peerIdFor(const QString& deviceId) const
{
    return ChallengeTargets::peerIdOf(deviceId, meetingRecordOf(deviceId));
}

QCoro::Task<bool> PeerTransport::oldFormWanted()
{
    if (!options_.meetings)
        co_return true;
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto asking = book->anyOnOldForm();
    co_return co_await std::move(asking);
}

QCoro::Task<bool> PeerTransport::ensurePeer()
{
    registrationFailure_.clear();
    if (!options_.meetings) {
        auto registering = ensureRoute(Route { Route::legacy, {} });
        co_return co_await std::move(registering);
    }
    const QPointer<PeerTransport> self(this);
    auto meeting = ensureRoute(Route { Route::meeting, {} });
    const bool met = co_await std::move(meeting);
    if (!self)
        co_return false;
    if (met) {
        auto listening = ensureRendezvous();
        co_await std::move(listening);
        if (!self)
            co_return false;
    }
    auto asking = oldFormWanted();
    const bool wanted = co_await std::move(asking);
    if (!self)
        co_return false;
    if (!wanted) {
        leaveOldForm();
        co_return met;
    }
    auto legacy = ensureRoute(Route { Route::legacy, {} });
    const bool old = co_await std::move(legacy);
    const bool both = met && old;
    co_return both;
}

void PeerTransport::leaveOldForm()
{
    if (!legacy_.peer || legacy_.opening)
        return;
    // Retired through its own disconnected signal: channels opened through it go on.
    legacy_.leaving = true;
    legacy_.peer->disconnect();
}

QCoro::Task<void> PeerTransport::ensureRendezvous()
{
    if (!options_.meetings || disposed_)
        co_return;
    const QPointer<PeerTransport> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto listing = book->untoldDevices();
    const QStringList untold = co_await std::move(listing);
    if (!self || disposed_)
        co_return;
    QStringList told;
    for (const auto& [deviceId, held] : rendezvous_)
        if (!untold.contains(deviceId))
            told << deviceId;
    for (const QString& deviceId : told)
        leaveRendezvous(deviceId);
    for (const QString& deviceId : untold) {
        auto registering = ensureRoute(Route { Route::rendezvous, deviceId });
        co_await std::move(registering);
        if (!self || disposed_)
            co_return;
    }
}

void PeerTransport::leaveRendezvous(const QString& deviceId)
{
    const auto it = rendezvous_.find(deviceId);
    if (it == rendezvous_.end() || it->second.opening)
        return;
    if (!it->second.peer) {
        if (!it->second.retryPending)
            rendezvous_.erase(it);
        return;
    }
    // Retired through its own disconnected signal: a channel opened through it goes on.
    it->second.leaving = true;
    it->second.peer->disconnect();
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

void PeerTransport::pruneRetired()
{
    std::erase_if(retiredPeers_, [](std::unique_ptr<peer_rtc::Peer>& retired) {
        for (const QString& remote : retired->connectionPeerIds())
            for (const auto& connection : retired->connectionsOf(remote))
                if (connection->isOpen() && !connection->isDisposed())
                    return false;
        releasePeer(std::move(retired));
        return true;
    });
}

QCoro::Task<OneUseRegistration*> PeerTransport::openOneUse(QString deviceId)
{
    closeOneUse(deviceId);
    pruneRetired();
    OneUseRegistration::Options o;
    o.signaling = options_.signaling;
    o.connectionFactory = options_.connectionFactory;
    o.scheduler = scheduler_;
    o.registrationTimeout = options_.registrationTimeout;
    o.lifetime = options_.oneUseLifetime;
    o.connectionTimeoutMs = kConnectionTimeoutMs;
    auto made = std::make_unique<OneUseRegistration>(deviceId, std::move(o));
    OneUseRegistration* seat = made.get();
    listenTo(*seat->peer(), seat->peerId(), std::nullopt, seat);
    QObject::connect(seat, &OneUseRegistration::ended, this, [this, deviceId, seat] {
        const auto it = oneUse_.find(deviceId);
        if (it != oneUse_.end() && it->second.get() == seat)
            closeOneUse(deviceId);
    });
    oneUse_[deviceId] = std::move(made);
    const QPointer<PeerTransport> self(this);
    auto opening = seat->open();
    const bool open = co_await std::move(opening);
    if (!self || disposed_)
        co_return nullptr;
    const auto it = oneUse_.find(deviceId);
    if (it == oneUse_.end() || it->second.get() != seat)
        co_return nullptr;
    if (!open) {
        closeOneUse(deviceId);
        co_return nullptr;
    }
    co_return seat;
}

void PeerTransport::closeOneUse(const QString& deviceId)
{
    const auto it = oneUse_.find(deviceId);
    if (it == oneUse_.end())
        return;
    std::unique_ptr<OneUseRegistration> seat = std::move(it->second);
    oneUse_.erase(it);
    // Kept, left, while a channel opened through it is still open.
    if (std::unique_ptr<peer_rtc::Peer> left = seat->close())
        retiredPeers_.push_back(std::move(left));
    seat.release()->deleteLater();
}

void PeerTransport::closeOneUseOf(const Binding& binding)
{
    const auto it = oneUse_.find(binding.deviceId);
    if (it != oneUse_.end() && !binding.at.isEmpty() && it->second->peerId() == binding.at)
        closeOneUse(binding.deviceId);
}

QCoro::Task<bool> PeerTransport::ensureRoute(Route route)
{
    if (!isConnectionAllowed())
        co_return false;
    // A registration still waiting for the server's confirmation is no registration yet: a
    // dial through it would go nowhere.
    if (disposed_ || registration(route).opening)
        co_return false;
    // A registration the server lost and that is still coming back by itself is none yet: a new
    // one takes its place now, and says so when the server cannot be reached. (Retired through
    // its own disconnected signal: channels opened through it go on.)
    if (registration(route).peer && registration(route).peer->isReregistering())
        registration(route).peer->disconnect();
    if (registration(route).peer)
        co_return true;
    registration(route).opening = true;
    pruneRetired();

    const QPointer<PeerTransport> self(this);
    QString peerId = PairingCodeGenerator::stablePeerId(identity_.deviceId);
    if (route.kind == Route::meeting) {
        auto drawing = drawOwnMeetingId();
        const bool drawn = co_await std::move(drawing);
        if (!self)
            co_return false;
        if (disposed_ || !drawn) {
            registration(route).opening = false;
            if (!disposed_) {
                registrationFailure_ = unreachableText(options_.signaling.host);
                reportToDialled(route, registrationFailure_);
            }
            co_return false;
        }
        peerId = MeetingBook::peerIdFor(ownMeetingId_);
    } else if (route.kind == Route::rendezvous) {
        const QByteArray secret
            = callbacks_.pairSecret ? callbacks_.pairSecret(route.deviceId) : QByteArray();
        if (secret.isEmpty()) {
            rendezvous_.erase(route.deviceId);
            co_return false;
        }
        peerId = MeetingBook::peerIdFor(MeetingBook::rendezvousId(secret, identity_.deviceId));
    }

    Registration& held = registration(route);
    peer_rtc::PeerOptionArgs args;
    args.connectionTimeoutMs = kConnectionTimeoutMs;
    held.peerId = peerId;
    held.leaving = false;
    held.peer = std::make_unique<peer_rtc::Peer>(peerId,
        peer_rtc::PeerOptions(options_.signaling.iceConfig(), options_.signaling, args),
        options_.connectionFactory);
    peer_rtc::Peer* peer = held.peer.get();
    listenTo(*peer, peerId, route, this);
    // The Peer's own errors fail no sync: a failing registration is reported once; a lost
    // signalling connection leaves open channels going and the next sync registers again; what
    // fails one connection reaches that connection.
    subscriptions_.push_back(QObject::connect(
        peer, &peer_rtc::Peer::disconnected, this, [this, peer] { onPeerDisconnected(peer); }));
    subscriptions_.push_back(QObject::connect(peer, &peer_rtc::Peer::error, this,
        [this, peer, taken = registrationTakenText(peerId)](const QString& text) {
            if (text == taken)
                onTakenAway(peer);
        }));

    auto waiting = awaitRegistration(*peer, peerId, this, scheduler_, options_.registrationTimeout);
    const RegistrationOutcome result = co_await std::move(waiting);
    if (!self)
        co_return false;
    Registration& after = registration(route);
    after.opening = false;
    if (disposed_)
        co_return false;
    if (result == RegistrationOutcome::confirmed && after.peer.get() == peer) {
        after.mayStillHold = false;
        co_return true;
    }
    if (after.peer.get() == peer)
        releasePeer(std::move(after.peer));
    if (result != RegistrationOutcome::taken) {
        registrationFailure_ = unreachableText(options_.signaling.host);
        reportToDialled(route, registrationFailure_);
        co_return false;
    }
    if (after.mayStillHold) {
        // Our own registration from before a lost connection may be what the server still
        // holds: once its alive time-out has passed, a refusal is someone else's.
        after.mayStillHold = false;
        registrationFailure_ = idStillHeldText();
        reportToDialled(route, registrationFailure_);
        scheduleIdTakenRetry(route);
        co_return false;
    }
    if (route.kind == Route::meeting && !movingMeeting_) {
        auto moving = moveMeeting(route);
        co_return co_await std::move(moving);
    }
    // The old form is this device's id and cannot move; a new meeting id taken at once means
    // somebody sees every new one, and only the user can do more about it; a rendezvous is the
    // pair's own, and a later sync meets at the meeting id anyway.
    registrationFailure_ = idTakenText();
    if (route.kind == Route::rendezvous) {
        rendezvous_.erase(route.deviceId);
        co_return false;
    }
    reportToDialled(route, registrationFailure_);
    // Whoever holds the old form may let go of it, or be a registration of this device's from
    // before it started: tried again once the server's alive time-out has passed.
    if (route.kind == Route::legacy)
        scheduleIdTakenRetry(route);
    co_return false;
}

QCoro::Task<bool> PeerTransport::moveMeeting(Route route)
{
    // Someone else holds our meeting id: it is no longer this device's. A new one, and the
    // devices that met us at the old one are told at their next proven exchange.
    const QPointer<PeerTransport> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    const QString before = ownMeetingId_;
    QString moved;
    try {
        auto moving = book->move();
        moved = co_await std::move(moving);
    } catch (const std::exception& e) {
        qWarning().noquote() << "No new meeting id could be kept:" << e.what();
        moved.clear();
    }
    if (!self || disposed_)
        co_return false;
    if (!MeetingBook::isMeetingId(moved) || moved == before) {
        registrationFailure_ = idTakenText();
        reportToDialled(route, registrationFailure_);
        co_return false;
    }
    ownMeetingId_ = moved;
    movingMeeting_ = true;
    auto registering = ensureRoute(route);
    const bool registered = co_await std::move(registering);
    if (self)
        movingMeeting_ = false;
    co_return registered;
}

void PeerTransport::scheduleIdTakenRetry(Route route)
{
    Registration& held = registration(route);
    if (held.retryPending)
        return;
    held.retryPending = true;
    const QPointer<PeerTransport> self(this);
    scheduler_(options_.idTakenRetryDelay, [self, route] {
        if (!self)
            return;
        Registration& again = self->registration(route);
        again.retryPending = false;
        if (self->disposed_ || again.peer)
            return;
        // The whole registration again: the old form only while someone still needs it.
        auto registering = self->ensurePeer();
        Q_UNUSED(registering);
    });
}

QCoro::Task<bool> PeerTransport::drawOwnMeetingId()
{
    const QPointer<PeerTransport> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    QString own;
    try {
        auto drawing = book->ownMeetingId();
        own = co_await std::move(drawing);
    } catch (const std::exception& e) {
        // Not stored, so never told: this device stays reachable in the old form only.
        qWarning().noquote() << "No meeting id could be kept:" << e.what();
        own.clear();
    }
    if (!self || !MeetingBook::isMeetingId(own))
        co_return false;
    ownMeetingId_ = own;
    co_return true;
}

QCoro::Task<bool> PeerTransport::haveOwnMeetingId()
{
    if (!ownMeetingId_.isEmpty())
        co_return true;
    auto drawing = drawOwnMeetingId();
    co_return co_await std::move(drawing);
}

QCoro::Task<void> PeerTransport::sendMeeting(QString key)
{
    const QPointer<PeerTransport> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto having = haveOwnMeetingId();
    const bool have = co_await std::move(having);
    if (!self || !have)
        co_return;
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    const std::shared_ptr<peer_rtc::DataConnection> connection
        = binding ? binding->connection.lock() : nullptr;
    if (!binding || !binding->authenticated || !connection)
        co_return;
    const Json message = MeetingNote::of(ownMeetingId_, book->recordOf(binding->deviceId)).toJson();
    if (binding->meetingSent == message)
        co_return;
    binding->meetingSent = message;
    auto sending = sendOne(connection, message);
    Q_UNUSED(sending);
}

QCoro::Task<void> PeerTransport::takeMeeting(QString key, Json message)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    if (!binding)
        co_return;
    const QString deviceId = binding->deviceId;
    const std::optional<MeetingNote> note = MeetingNote::fromJson(message);
    if (!note) {
        if (callbacks_.onError)
            callbacks_.onError(deviceId, parseFailedPrefix() + QStringLiteral("会面编号格式不正确"));
        co_return;
    }
    const QPointer<PeerTransport> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto having = haveOwnMeetingId();
    const bool have = co_await std::move(having);
    if (!self || !have)
        co_return;
    const MeetingRecord before = book->recordOf(deviceId);
    const MeetingRecord next = note->applyTo(before, ownMeetingId_);
    if (next != before) {
        try {
            auto saving = book->save(deviceId, next);
            co_await std::move(saving);
        } catch (const std::exception&) {
            // Not kept, so not claimed: the next proven channel tells it again.
            co_return;
        }
        if (!self)
            co_return;
    }
    // Where it was before is no place to look for it any more.
    targets_.moved(deviceId, before, next);
    if (before.stale && !next.stale)
        leaveRendezvous(deviceId);
    auto answering = sendMeeting(key);
    co_await std::move(answering);
    if (!self || !next.moved())
        co_return;
    auto asking = oldFormWanted();
    const bool wanted = co_await std::move(asking);
    if (self && !wanted)
        leaveOldForm();
}

void PeerTransport::onPeerDisconnected(peer_rtc::Peer* peer)
{
    // Only a registration that was confirmed is retired here; a registration still waiting
    // for its confirmation ends in ensureRoute.
    std::vector<Registration*> all { &legacy_, &meeting_ };
    for (auto& [deviceId, held] : rendezvous_)
        all.push_back(&held);
    for (Registration* held : all) {
        if (held->opening || held->peer.get() != peer)
            continue;
        // Unless we left, the server may hold the registration until it sees the connection
        // gone.
        held->mayStillHold = !held->leaving && !held->takenAway;
        held->leaving = false;
        retiredPeers_.push_back(std::move(held->peer));
    }
    std::erase_if(rendezvous_, [](const auto& entry) {
        return !entry.second.peer && !entry.second.opening && !entry.second.retryPending
            && !entry.second.mayStillHold;
    });
    // Our meeting id went to whoever took it in the gap: a new one at once, so that the paired
    // devices find this one again at their next proven exchange rather than never.
    if (std::exchange(meeting_.takenAway, false) && !disposed_) {
        const QPointer<PeerTransport> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || self->disposed_ || self->meeting_.peer || self->meeting_.opening)
                return;
            auto registering = self->ensurePeer();
            Q_UNUSED(registering);
        });
    }
    legacy_.takenAway = false;
    for (auto& [deviceId, held] : rendezvous_)
        held.takenAway = false;
}

void PeerTransport::onTakenAway(peer_rtc::Peer* peer)
{
    // Only a confirmed registration: one still opening is refused in ensureRoute.
    std::vector<Registration*> all { &legacy_, &meeting_ };
    for (auto& [deviceId, held] : rendezvous_)
        all.push_back(&held);
    for (Registration* held : all)
        if (!held->opening && held->peer.get() == peer)
            held->takenAway = true;
}

void PeerTransport::reportToDialled(Route route, const QString& text)
{
    QStringList devices;
    for (const auto& [deviceId, connection] : connections_) {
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
    registrationFailure_.clear();
    if (!options_.meetings || !meetingRecordOf(deviceId).moved()) {
        // The device may still be reached, or reach us, in the old form: every registration.
        auto ensuring = ensurePeer();
        co_await std::move(ensuring);
    } else {
        // Moved: whoever holds "MW-<device id>" is no concern of this sync.
        auto ensuring = ensureRoute(Route { Route::meeting, {} });
        const bool met = co_await std::move(ensuring);
        if (self && met) {
            auto listening = ensureRendezvous();
            co_await std::move(listening);
        }
    }
    if (!self || disposed_ || deviceId == identity_.deviceId)
        co_return false;
    if (!ownRegistration()) {
        notReached(deviceId,
            registrationFailure_.isEmpty() ? unreachableText(options_.signaling.host) : registrationFailure_);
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
    auto opening = openOneUse(deviceId);
    OneUseRegistration* seat = co_await std::move(opening);
    if (!self || disposed_)
        co_return false;
    if (!seat) {
        notReached(deviceId, unreachableText(options_.signaling.host));
        co_return false;
    }
    const QStringList targets = targets_.targetsFor(deviceId, meetingRecordOf(deviceId), secret);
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
    proof_->onNote(at, remotePeerId, payload);
}

void PeerTransport::onProven(const QString& deviceId, const DialProof::Meeting& meeting)
{
    targets_.noteProvenAt(deviceId, meeting.remote);
    // When this device dials, it dials the registration that proved itself, right after its own
    // proof went there; otherwise the device, asked, challenges this one in turn and dials.
    if (disposed_ || !isDialler(deviceId))
        return;
    dialMeeting(deviceId, meeting);
}

void PeerTransport::dialMeeting(const QString& deviceId, const DialProof::Meeting& meeting)
{
    peer_rtc::Peer* from = peerAt(meeting.at);
    if (!from)
        return;
    try {
        std::shared_ptr<peer_rtc::DataConnection> connection = from->connect(meeting.remote);
        connections_[deviceId] = connection;
        bindThrough(deviceId, std::move(connection), meeting.at);
    } catch (const std::exception&) {
        closeOneUse(deviceId);
        if (callbacks_.onError)
            callbacks_.onError(deviceId, errorText(std::current_exception()));
    }
}

void PeerTransport::onNotProven(const QString& deviceId, DialProof::Outcome outcome)
{
    if (disposed_)
        return;
    // The sync ends here: nothing more comes to its registration.
    closeOneUse(deviceId);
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
    case DialProof::Outcome::refused:
        Q_EMIT authenticationFailed(deviceId);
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
    bindThrough(*deviceId, connection, at);
    for (const Json& value : *early)
        if (self)
            onData(key, value);
}

void PeerTransport::bindThrough(
    QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at)
{
    const QString key = connection ? transferKey(deviceId, *connection) : QString();
    bindConnection(std::move(deviceId), std::move(connection));
    if (const std::shared_ptr<Binding> binding = bindings_.value(key); binding && binding->at.isEmpty())
        binding->at = std::move(at);
}

void PeerTransport::bindConnection(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection)
{
    // An ended connection is never bound: nothing would ever take its binding away again.
    if (!connection || connection->isDisposed() || connection->areEventsClosed())
        return;
    const QString key = transferKey(deviceId, *connection);
    if (bindings_.contains(key))
        return;
    connection->setInboundLimits(peer_rtc::DataConnection::kUnprovenInbound);
    auto binding = std::make_shared<Binding>();
    binding->deviceId = deviceId;
    binding->connection = connection;
    const auto dialled = connections_.find(deviceId);
    binding->dialled = dialled != connections_.end() && dialled->second == connection;
    bindings_.insert(key, binding);

    peer_rtc::DataConnection* raw = connection.get();
    binding->subscriptions = {
        QObject::connect(raw, &peer_rtc::DataConnection::data, this,
            [this, key](const Json& value) { onData(key, value); }),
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
    const QPointer<PeerTransport> self(this);
    const std::weak_ptr<Binding> weak = binding;
    scheduler_(options_.bindTimeout, [self, weak, key] {
        const auto held = weak.lock();
        if (self && held && !held->authenticated && !held->refused && self->bindings_.value(key) == held)
            self->failAuthentication(key, false);
    });
}

void PeerTransport::onOpened(const QString& key)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    if (!binding || binding->authenticator || binding->refused)
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection || connection->isDisposed())
        return;
    const QByteArray secret = callbacks_.pairSecret ? callbacks_.pairSecret(binding->deviceId) : QByteArray();
    // The proofs cover this channel's certificates; a channel without them (one whose other end
    // presented a certificate its description does not name) cannot be proven at all.
    binding->authenticator = std::make_unique<ChannelAuthenticator>(identity_.deviceId, binding->deviceId,
        secret, connection->dtlsFingerprints().value_or(peer_rtc::DtlsFingerprints {}));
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
    const QPointer<PeerTransport> self(this);
    const std::weak_ptr<Binding> weak = binding;
    scheduler_(options_.authenticationTimeout, [self, weak, key] {
        const auto held = weak.lock();
        if (self && held && !held->authenticated && !held->refused && self->bindings_.value(key) == held)
            self->failAuthentication(key, false);
    });
}

void PeerTransport::failAuthentication(const QString& key, bool proofRefused)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    if (!binding || binding->refused)
        return;
    binding->refused = true;
    closeOneUseOf(*binding);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection)
        return;
    const auto dialled = connections_.find(binding->deviceId);
    if (dialled != connections_.end() && dialled->second == connection)
        connections_.erase(dialled);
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
    const QPointer<PeerTransport> self(this);
    if (proofRefused)
        Q_EMIT authenticationFailed(deviceId);
    if (self)
        Q_EMIT refused(deviceId);
}

void PeerTransport::reportOpening(const QString& key)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    if (!binding || openedKeys_.contains(key))
        return;
    openedKeys_.insert(key);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (connection && callbacks_.onChannelOpen)
        callbacks_.onChannelOpen(binding->deviceId, connection);
}

void PeerTransport::onData(const QString& key, const Json& value)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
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
        closeOneUse(binding->deviceId);
        // Before the engine's first message: the other end has just proven the pair secret.
        if (options_.meetings && binding->peerMeets) {
            auto telling = sendMeeting(key);
            Q_UNUSED(telling);
        }
        reportOpening(key);
        break;
    }
    case ChannelAuthenticator::State::Waiting:
        break;
    }
}

void PeerTransport::handleWire(const QString& key, InboundQueue::Parsed parsed, bool fromText)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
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
            auto taking = takeMeeting(key, std::move(object));
            Q_UNUSED(taking);
            return;
        }
        message = SyncWireMessage::parse(object);
    } catch (const std::exception&) {
        if (callbacks_.onError)
            callbacks_.onError(deviceId, parseFailedPrefix() + errorText(std::current_exception()));
        return;
    }
    auto applying = applyWire(deviceId, connection, std::move(*message));
    Q_UNUSED(applying);
}

QCoro::Task<void> PeerTransport::applyWire(
    QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message)
{
    const QPointer<PeerTransport> self(this);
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
        callbacks_.onError(deviceId, parseFailedPrefix() + *failure);
}

void PeerTransport::onClosedEvent(const QString& key)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    // A connection that never proved itself is nobody the engine knows of; its end must not
    // disturb the paired device's own transfers.
    if (!binding || binding->refused || (!binding->authenticated && !binding->dialled))
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    const auto dialled = connections_.find(binding->deviceId);
    if (dialled != connections_.end() && (!connection || dialled->second == connection))
        connections_.erase(dialled);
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

void PeerTransport::onConnectionError(const QString& key, const QString& message)
{
    const std::shared_ptr<Binding> binding = bindings_.value(key);
    if (!binding || !binding->dialled || binding->authenticated || binding->refused)
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    if (!connection || message != peer_rtc::Peer::couldNotConnectText(connection->peer()))
        return;
    // The server could not reach the device this dial went to: the dial is over (its close
    // follows), and that device alone hears why, once.
    binding->refused = true;
    closeOneUseOf(*binding);
    const auto dialled = connections_.find(binding->deviceId);
    if (dialled != connections_.end() && dialled->second == connection)
        connections_.erase(dialled);
    // The server's text names the peer id dialled; a meeting id is never shown, so the device
    // is named by its old form, as earlier builds named it.
    const QString shown = MeetingBook::meetingIdFromPeer(connection->peer())
        ? peer_rtc::Peer::couldNotConnectText(PairingCodeGenerator::stablePeerId(binding->deviceId))
        : message;
    if (callbacks_.onError)
        callbacks_.onError(binding->deviceId, signalingErrorPrefix() + shown);
}

void PeerTransport::onConnectionEnded(const QString& key)
{
    const std::shared_ptr<Binding> binding = bindings_.take(key);
    if (!binding)
        return;
    for (const auto& subscription : binding->subscriptions)
        QObject::disconnect(subscription);
    binding->subscriptions.clear();
    if (!binding->authenticated)
        closeOneUseOf(*binding);
    openedKeys_.remove(key);
    dropTransfers(key);
    if (currentKeys_.value(binding->deviceId) == key)
        currentKeys_.remove(binding->deviceId);
    const std::shared_ptr<peer_rtc::DataConnection> connection = binding->connection.lock();
    const auto dialled = connections_.find(binding->deviceId);
    if (dialled != connections_.end() && dialled->second == connection)
        connections_.erase(dialled);
    // Events that ended without the connection (an offer that reused its id) leave a pipeline
    // nobody listens to any more.
    if (connection && !connection->isDisposed())
        connection->dispose();
}

void PeerTransport::dropTransfers(const QString& key)
{
    exchangeReceiver_.remove(key);
    overwriteReceiver_.remove(key);
}

bool PeerTransport::hasPartialTransfer(const QString& deviceId) const
{
    for (auto it = bindings_.cbegin(); it != bindings_.cend(); ++it)
        if (it.value()->deviceId == deviceId
            && (exchangeReceiver_.hasPartial(it.key()) || overwriteReceiver_.hasPartial(it.key())))
            return true;
    return false;
}

std::shared_ptr<peer_rtc::DataConnection> PeerTransport::dialledConnection(const QString& deviceId) const
{
    const auto it = connections_.find(deviceId);
    return it == connections_.end() ? nullptr : it->second;
}

void PeerTransport::dropDialledConnection(const QString& deviceId)
{
    const auto it = connections_.find(deviceId);
    if (it == connections_.end())
        return;
    const std::shared_ptr<peer_rtc::DataConnection> connection = it->second;
    connections_.erase(it);
    connection->dispose();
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
    exchangeReceiver_.clearAll();
    overwriteReceiver_.clearAll();
    for (const auto& subscription : subscriptions_)
        QObject::disconnect(subscription);
    subscriptions_.clear();
    // Unheard from here on: the connections that end below take nothing with them.
    for (const std::shared_ptr<Binding>& binding : std::as_const(bindings_))
        for (const auto& subscription : binding->subscriptions)
            QObject::disconnect(subscription);
    bindings_.clear();
    for (auto& [deviceId, connection] : connections_)
        connection->dispose();
    connections_.clear();
    openedKeys_.clear();
    admissions_.clear();
    dialRequests_.clear();
    currentKeys_.clear();
    admitted_.clear();
    targets_.clear();
    proof_->clear();
    for (auto& [deviceId, seat] : oneUse_)
        releasePeer(seat->close());
    oneUse_.clear();
    releasePeer(std::move(legacy_.peer));
    releasePeer(std::move(meeting_.peer));
    for (auto& [deviceId, held] : rendezvous_)
        releasePeer(std::move(held.peer));
    for (auto& retired : retiredPeers_)
        releasePeer(std::move(retired));
    retiredPeers_.clear();
    co_return;
}
