#include "sync/transport/one_use_registration.h"

#include "peer_rtc/peer.h"
#include "peer_rtc/peer_options.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "sync/meeting_book.h"
#include "sync/one_shot_wait.h"
#include "sync/transport/challenge_messages.h"

#include <QPointer>

// What the server said, shared with a waiting open().
struct OneUseRegistration::State {
    std::shared_ptr<OneShotWait<bool>> outcome = std::make_shared<OneShotWait<bool>>();
    bool confirmed = false;
};

OneUseRegistration::OneUseRegistration(QString deviceId, Options options, QObject* parent)
    : QObject(parent)
    , deviceId_(std::move(deviceId))
    , peerId_(MeetingBook::peerIdFor(MeetingBook::draw()))
    , options_(std::move(options))
    , state_(std::make_shared<State>())
{
    if (!options_.scheduler)
        options_.scheduler = qtTimeoutScheduler(this);
    if (!options_.connectionFactory)
        options_.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>();
    peer_rtc::PeerOptionArgs args;
    args.connectionTimeoutMs = options_.connectionTimeoutMs;
    peer_ = std::make_unique<peer_rtc::Peer>(peerId_,
        peer_rtc::PeerOptions(options_.signaling.iceConfig(), options_.signaling, args),
        options_.connectionFactory);
    const std::shared_ptr<State> state = state_;
    QObject::connect(peer_.get(), &peer_rtc::Peer::open, this, [state] {
        if (state->outcome->isFinished())
            return;
        state->confirmed = true;
        state->outcome->finish(true);
    });
    // A lost registration comes back by itself; this is one that could not.
    QObject::connect(peer_.get(), &peer_rtc::Peer::disconnected, this, [this, state] {
        state->outcome->finish(false);
        if (state->confirmed && !closed_)
            Q_EMIT ended();
    });
    const std::weak_ptr<State> weak = state_;
    options_.scheduler(options_.registrationTimeout, [weak] {
        if (const auto held = weak.lock())
            held->outcome->finish(false);
    });
    const QPointer<OneUseRegistration> self(this);
    options_.scheduler(options_.lifetime, [self] {
        if (self && !self->closed_)
            Q_EMIT self->ended();
    });
}

OneUseRegistration::~OneUseRegistration()
{
    if (std::unique_ptr<peer_rtc::Peer> left = close()) {
        left->dispose();
        left.release()->deleteLater();
    }
}

QCoro::Task<bool> OneUseRegistration::open()
{
    if (closed_)
        co_return false;
    const QPointer<OneUseRegistration> self(this);
    auto waiting = OneShotWait<bool>::Awaiter { state_->outcome };
    const bool confirmed = co_await waiting;
    co_return confirmed&& self && !self->closed_ && !self->quiet_;
}

void OneUseRegistration::tellWhenLeft(const QString& remote)
{
    // One device per sync challenges it in return; a few more are room enough.
    constexpr int kMaxTold = 4;
    if (closed_ || quiet_ || remote.isEmpty() || toldWhenLeft_.contains(remote)
        || toldWhenLeft_.size() >= kMaxTold)
        return;
    toldWhenLeft_ << remote;
}

bool OneUseRegistration::isOpen() const
{
    return !closed_ && !quiet_ && state_->confirmed && peer_ && !peer_->isDisconnected();
}

bool OneUseRegistration::wasConfirmed() const
{
    return state_->confirmed;
}

void OneUseRegistration::quiet()
{
    if (closed_ || quiet_)
        return;
    quiet_ = true;
    state_->outcome->finish(false);
    if (!peer_)
        return;
    // Whatever listens through this object hears nothing more, and no offer is answered.
    QObject::disconnect(peer_.get(), nullptr, this, nullptr);
    peer_->setOfferGate([](QString) -> QCoro::Task<bool> { co_return false; });
    // Nor does a negotiation through it write anything more: a candidate found late would reach
    // the other side's id after it may have left it.
    peer_->quiet();
    for (const QString& remote : std::as_const(toldWhenLeft_))
        peer_->sendNote(remote, challenge_messages::leftPayload());
}

std::unique_ptr<peer_rtc::Peer> OneUseRegistration::close()
{
    if (closed_)
        return nullptr;
    // Said before the server lets go of the id, so it reaches them while it is still ours.
    quiet();
    closed_ = true;
    if (!peer_)
        return nullptr;
    peer_->disconnect();
    return std::move(peer_);
}
