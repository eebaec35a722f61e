#include "sync/transport/lasting_registrations.h"

#include "base/signal_wait.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/peer_options.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/transport/registration_wait.h"
#include "sync/transport/retired_peers.h"
#include "sync/transport/transport_texts.h"

#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

LastingRegistrations::LastingRegistrations(QString deviceId, PeerTransportOptions options,
    TimeoutScheduler scheduler, RetiredPeers& retired, Hooks hooks, QObject* parent)
    : QObject(parent)
    , deviceId_(std::move(deviceId))
    , options_(std::move(options))
    , scheduler_(std::move(scheduler))
    , retired_(retired)
    , hooks_(std::move(hooks))
{
}

LastingRegistrations::~LastingRegistrations()
{
    stop();
    releaseAll();
}

void LastingRegistrations::stop()
{
    stopped_ = true;
    for (const auto& subscription : subscriptions_)
        QObject::disconnect(subscription);
    subscriptions_.clear();
}

void LastingRegistrations::releaseAll()
{
    RetiredPeers::release(std::move(legacy_.peer));
    RetiredPeers::release(std::move(meeting_.peer));
    for (auto& [deviceId, held] : rendezvous_)
        RetiredPeers::release(std::move(held.peer));
}

LastingRegistrations::Registration& LastingRegistrations::registration(const Route& route)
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

LastingRegistrations::Registration* LastingRegistrations::registrationAt(const QString& peerId)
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

std::vector<LastingRegistrations::Registration*> LastingRegistrations::all()
{
    std::vector<Registration*> held { &legacy_, &meeting_ };
    for (auto& [deviceId, one] : rendezvous_)
        held.push_back(&one);
    return held;
}

peer_rtc::Peer* LastingRegistrations::peerAt(const QString& peerId)
{
    Registration* held = registrationAt(peerId);
    return held ? held->peer.get() : nullptr;
}

bool LastingRegistrations::hasOwn()
{
    Registration& held = options_.meetings ? meeting_ : legacy_;
    return held.peer && !held.opening;
}

bool LastingRegistrations::hasPeer() const
{
    const Registration& primary = options_.meetings ? meeting_ : legacy_;
    return primary.peer != nullptr && !primary.opening && !legacy_.opening
        && !primary.peer->isReregistering();
}

bool LastingRegistrations::hasOldFormPeer() const
{
    return legacy_.peer != nullptr && !legacy_.opening && !legacy_.peer->isReregistering();
}

QCoro::Task<bool> LastingRegistrations::oldFormWanted()
{
    if (!options_.meetings)
        co_return true;
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto asking = book->anyOnOldForm();
    co_return co_await std::move(asking);
}

QCoro::Task<bool> LastingRegistrations::ensureAll()
{
    auto ensuring = ensureEvery(false);
    co_return co_await std::move(ensuring);
}

QCoro::Task<bool> LastingRegistrations::ensureEvery(bool background)
{
    failure_.clear();
    if (!options_.meetings) {
        auto registering = ensureRoute(Route { Route::legacy, {} }, background);
        co_return co_await std::move(registering);
    }
    const QPointer<LastingRegistrations> self(this);
    auto meeting = ensureRoute(Route { Route::meeting, {} }, background);
    const bool met = co_await std::move(meeting);
    if (!self)
        co_return false;
    if (met) {
        auto listening = ensureRendezvous(background);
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
    auto legacy = ensureRoute(Route { Route::legacy, {} }, background);
    const bool old = co_await std::move(legacy);
    const bool both = met && old;
    co_return both;
}

QCoro::Task<bool> LastingRegistrations::ensureMeeting()
{
    const QPointer<LastingRegistrations> self(this);
    auto ensuring = ensureRoute(Route { Route::meeting, {} });
    const bool met = co_await std::move(ensuring);
    if (self && met) {
        auto listening = ensureRendezvous();
        co_await std::move(listening);
    }
    co_return met;
}

void LastingRegistrations::leaveOldForm()
{
    if (!legacy_.peer || legacy_.opening)
        return;
    // Retired through its own disconnected signal: channels opened through it go on.
    legacy_.leaving = true;
    legacy_.peer->disconnect();
}

QCoro::Task<void> LastingRegistrations::ensureRendezvous(bool background)
{
    if (!options_.meetings || stopped_)
        co_return;
    const QPointer<LastingRegistrations> self(this);
    const std::shared_ptr<MeetingBook> book = options_.meetings;
    auto listing = book->untoldDevices();
    const QStringList untold = co_await std::move(listing);
    if (!self || stopped_)
        co_return;
    QStringList told;
    for (const auto& [deviceId, held] : rendezvous_)
        if (!untold.contains(deviceId))
            told << deviceId;
    for (const QString& deviceId : told)
        leaveRendezvous(deviceId);
    for (const QString& deviceId : untold) {
        auto registering = ensureRoute(Route { Route::rendezvous, deviceId }, background);
        co_await std::move(registering);
        if (!self || stopped_)
            co_return;
    }
}

void LastingRegistrations::leaveRendezvous(const QString& deviceId)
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

void LastingRegistrations::fail(Route route, const QString& text, bool background)
{
    failure_ = text;
    // A try of our own fails no sync: a channel already open goes on without the server, and a
    // sync that needs the registration asks for it and hears why itself.
    if (hooks_.report && !background)
        hooks_.report(route, text);
}

QCoro::Task<bool> LastingRegistrations::ensureRoute(Route route, bool background)
{
    if (hooks_.connectionAllowed && !hooks_.connectionAllowed())
        co_return false;
    if (stopped_)
        co_return false;
    const QPointer<LastingRegistrations> self(this);
    if (registration(route).opening && !background && registration(route).openedInBackground) {
        // A try of our own is under way (the server lost us a while ago): a sync asking now has
        // its word as soon as the server gave it, rather than a failure beside it. The try ends
        // within its own limits; this wait too.
        const std::chrono::milliseconds limit = 2 * options_.registrationTimeout + std::chrono::seconds(5);
        QElapsedTimer waited;
        waited.start();
        while (self && !stopped_ && registration(route).opening && registration(route).openedInBackground
            && waited.elapsed() < limit.count()) {
            auto ending = signalWait(this, &LastingRegistrations::attemptEnded,
                std::chrono::milliseconds(limit.count() - waited.elapsed()));
            co_await std::move(ending);
        }
        if (!self || stopped_)
            co_return false;
        Registration& after = registration(route);
        co_return after.peer && !after.opening && !after.peer->isReregistering();
    }
    // A registration still waiting for the server's confirmation is no registration yet: a
    // dial through it would go nowhere.
    if (registration(route).opening)
        co_return false;
    // A registration the server lost and that is still coming back by itself is none yet: a new
    // one takes its place now, and says so when the server cannot be reached. (Retired through
    // its own disconnected signal: channels opened through it go on.)
    if (registration(route).peer && registration(route).peer->isReregistering())
        registration(route).peer->disconnect();
    if (registration(route).peer)
        co_return true;
    registration(route).opening = true;
    registration(route).openedInBackground = background;
    retired_.prune();

    QString peerId = PairingCodeGenerator::stablePeerId(deviceId_);
    if (route.kind == Route::meeting) {
        auto drawing = drawOwnMeetingId();
        const bool drawn = co_await std::move(drawing);
        if (!self)
            co_return false;
        if (stopped_ || !drawn) {
            registration(route).opening = false;
            Q_EMIT attemptEnded();
            if (!stopped_) {
                fail(route, TransportTexts::unreachable(options_.signaling.host), background);
                scheduleRetry();
            }
            co_return false;
        }
        peerId = MeetingBook::peerIdFor(ownMeetingId_);
    } else if (route.kind == Route::rendezvous) {
        const QByteArray secret = hooks_.pairSecret ? hooks_.pairSecret(route.deviceId) : QByteArray();
        if (secret.isEmpty()) {
            rendezvous_.erase(route.deviceId);
            co_return false;
        }
        peerId = MeetingBook::peerIdFor(MeetingBook::rendezvousId(secret, deviceId_));
    }

    Registration& held = registration(route);
    peer_rtc::PeerOptionArgs args;
    args.connectionTimeoutMs = kConnectionTimeoutMs;
    args.reregisterDelaysMs = options_.retry.reregisterDelaysMs;
    // A server that confirms and drops us at its own pace gets the Peer's tries again only as
    // often as the schedule would give it new registrations.
    args.steadyRegistrationMs = options_.retry.peerSteady().count();
    held.peerId = peerId;
    held.leaving = false;
    held.peer = std::make_unique<peer_rtc::Peer>(peerId,
        peer_rtc::PeerOptions(options_.signaling.iceConfig(), options_.signaling, args),
        options_.connectionFactory);
    peer_rtc::Peer* peer = held.peer.get();
    if (hooks_.listen)
        hooks_.listen(*peer, peerId, route);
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
    Q_EMIT attemptEnded();
    if (stopped_)
        co_return false;
    if (result == RegistrationOutcome::confirmed && after.peer.get() == peer) {
        after.mayStillHold = false;
        if (&after == &(options_.meetings ? meeting_ : legacy_))
            watchSteady();
        co_return true;
    }
    if (after.peer.get() == peer)
        RetiredPeers::release(std::move(after.peer));
    if (result != RegistrationOutcome::taken) {
        fail(route, TransportTexts::unreachable(options_.signaling.host), background);
        // The server is away, or the network: this device stays where its paired devices look
        // for it only if it keeps coming back.
        scheduleRetry();
        co_return false;
    }
    if (after.mayStillHold) {
        // Our own registration from before a lost connection may be what the server still
        // holds: once its alive time-out has passed, a refusal is someone else's.
        after.mayStillHold = false;
        fail(route, TransportTexts::idStillHeld(), background);
        scheduleIdTakenRetry(route);
        co_return false;
    }
    if (route.kind == Route::meeting && !movingMeeting_) {
        auto moving = moveMeeting(route, background);
        co_return co_await std::move(moving);
    }
    // The old form is this device's id and cannot move; a new meeting id taken at once means
    // somebody sees every new one, and only the user can do more about it; a rendezvous is the
    // pair's own, and a later sync meets at the meeting id anyway.
    failure_ = TransportTexts::idTaken();
    if (route.kind == Route::rendezvous) {
        rendezvous_.erase(route.deviceId);
        co_return false;
    }
    fail(route, failure_, background);
    // Whoever holds the old form may let go of it, or be a registration of this device's from
    // before it started: tried again once the server's alive time-out has passed.
    if (route.kind == Route::legacy)
        scheduleIdTakenRetry(route);
    co_return false;
}

QCoro::Task<bool> LastingRegistrations::moveMeeting(Route route, bool background)
{
    // Someone else holds our meeting id: it is no longer this device's. A new one, and the
    // devices that met us at the old one are told at their next proven exchange.
    const QPointer<LastingRegistrations> self(this);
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
    if (!self || stopped_)
        co_return false;
    if (!MeetingBook::isMeetingId(moved) || moved == before) {
        fail(route, TransportTexts::idTaken(), background);
        co_return false;
    }
    ownMeetingId_ = moved;
    movingMeeting_ = true;
    auto registering = ensureRoute(route, background);
    const bool registered = co_await std::move(registering);
    if (self)
        movingMeeting_ = false;
    co_return registered;
}

void LastingRegistrations::scheduleRetry()
{
    if (stopped_ || retryPending_)
        return;
    retryPending_ = true;
    const quint64 generation = ++retryGeneration_;
    const auto delay = options_.retry.delayBefore(retryStep_, QRandomGenerator::global()->generateDouble());
    // Past the quick pauses every step is the slow one: the count stops there.
    retryStep_ = std::min(retryStep_ + 1, int(options_.retry.quick.size()));
    const QPointer<LastingRegistrations> self(this);
    scheduler_(delay, [self, generation] {
        if (!self || self->stopped_ || generation != self->retryGeneration_)
            return;
        self->retryPending_ = false;
        // The whole registration again: the old form only while someone still needs it. What
        // is still held is left as it is; a try that fails schedules the next.
        auto registering = self->ensureEvery(true);
        Q_UNUSED(registering);
    });
}

void LastingRegistrations::retryNow()
{
    if (stopped_ || !retryPending_)
        return;
    const std::chrono::milliseconds spacing = options_.retry.delayBefore(0, 0.0);
    if (lastRetryNow_.isValid() && lastRetryNow_.elapsed() < spacing.count())
        return;
    lastRetryNow_.start();
    // The try that waits does nothing when its time comes; this one takes its place.
    ++retryGeneration_;
    retryPending_ = false;
    auto registering = ensureEvery(true);
    Q_UNUSED(registering);
}

void LastingRegistrations::watchSteady()
{
    const quint64 generation = ++heldGeneration_;
    const QPointer<LastingRegistrations> self(this);
    scheduler_(options_.retry.steady(), [self, generation] {
        if (!self || self->stopped_ || generation != self->heldGeneration_)
            return;
        // Held all this while: whatever happens to it next is a new loss, tried quickly again.
        self->retryStep_ = 0;
    });
}

void LastingRegistrations::scheduleIdTakenRetry(Route route)
{
    Registration& held = registration(route);
    if (held.retryPending)
        return;
    held.retryPending = true;
    const QPointer<LastingRegistrations> self(this);
    scheduler_(options_.idTakenRetryDelay, [self, route] {
        if (!self)
            return;
        Registration& again = self->registration(route);
        again.retryPending = false;
        if (self->stopped_ || again.peer)
            return;
        // The whole registration again: the old form only while someone still needs it.
        auto registering = self->ensureEvery(true);
        Q_UNUSED(registering);
    });
}

QCoro::Task<bool> LastingRegistrations::drawOwnMeetingId()
{
    const QPointer<LastingRegistrations> self(this);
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

QCoro::Task<bool> LastingRegistrations::haveOwnMeetingId()
{
    if (!ownMeetingId_.isEmpty())
        co_return true;
    auto drawing = drawOwnMeetingId();
    co_return co_await std::move(drawing);
}

void LastingRegistrations::onPeerDisconnected(peer_rtc::Peer* peer)
{
    // Only a registration that was confirmed is retired here; a registration still waiting
    // for its confirmation ends in ensureRoute.
    bool lost = false;
    for (Registration* held : all()) {
        if (held->opening || held->peer.get() != peer)
            continue;
        // Unless we left, the server may hold the registration until it sees the connection
        // gone.
        held->mayStillHold = !held->leaving && !held->takenAway;
        lost = lost || held->mayStillHold;
        if (held == &(options_.meetings ? meeting_ : legacy_))
            ++heldGeneration_;
        held->leaving = false;
        retired_.keep(std::move(held->peer));
    }
    std::erase_if(rendezvous_, [](const auto& entry) {
        return !entry.second.peer && !entry.second.opening && !entry.second.retryPending
            && !entry.second.mayStillHold;
    });
    // Our meeting id went to whoever took it in the gap: a new one at once, so that the paired
    // devices find this one again at their next proven exchange rather than never. Only the
    // server says so, and a server that confirms each id, drops it and calls it taken would have
    // us move and register again without pause: once per idTakenRetryDelay at once, otherwise
    // when that has passed.
    if (std::exchange(meeting_.takenAway, false) && !stopped_) {
        if (lastMoveAtOnce_.isValid() && lastMoveAtOnce_.elapsed() < options_.idTakenRetryDelay.count()) {
            scheduleIdTakenRetry(Route { Route::meeting, {} });
        } else {
            lastMoveAtOnce_.start();
            const QPointer<LastingRegistrations> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self || self->stopped_ || self->meeting_.peer || self->meeting_.opening)
                    return;
                auto registering = self->ensureEvery(true);
                Q_UNUSED(registering);
            });
        }
    }
    legacy_.takenAway = false;
    for (auto& [deviceId, held] : rendezvous_)
        held.takenAway = false;
    // Lost without this device leaving, after the Peer's own tries: tried again on the schedule
    // for as long as this object runs (a registration taken away is another story, above).
    if (lost && !stopped_)
        scheduleRetry();
}

void LastingRegistrations::onTakenAway(peer_rtc::Peer* peer)
{
    // Only a confirmed registration: one still opening is refused in ensureRoute.
    for (Registration* held : all())
        if (!held->opening && held->peer.get() == peer)
            held->takenAway = true;
}
