#include "sync/pairing/pairing_service.h"

#include "base/clock.h"
#include "core/secret_store.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "sync/meeting_book.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pair_secret.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/pairing/pairing_format_error.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace {

// A wait whose peer was replaced or dropped meanwhile: the attempt it belonged to is over.
struct Superseded { };

template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QCoro::Task<bool> answered(bool yes)
{
    co_return yes;
}

} // namespace

QString PairingService::consentText()
{
    return QStringLiteral("尚未授权跨设备同步，请先在「隐私与数据」中开启设备同步授权。");
}
QString PairingService::checkingText()
{
    return QStringLiteral("正在检查配对服务器连通性…");
}
QString PairingService::waitingForPeerText()
{
    return QStringLiteral("正在等待对方输入配对码…");
}
QString PairingService::dialingText()
{
    return QStringLiteral("正在协商点对点直连…（最长 20 秒）");
}
QString PairingService::openTimeoutText()
{
    return QStringLiteral("连接配对服务器超时。请换网络后重试。");
}
QString PairingService::channelErrorPrefix()
{
    return QStringLiteral("配对通道错误：");
}
QString PairingService::noAnswerText()
{
    return QStringLiteral(
        "对方没有响应。\n请确认：① A 端仍停留在配对码页面 ② 两端都能正常上网 ③ 配对码没有输错。");
}
QString PairingService::connectFailedPrefix()
{
    return QStringLiteral("连接失败：");
}
QString PairingService::generateFailedPrefix()
{
    return QStringLiteral("生成配对码失败：");
}
QString PairingService::badMessagePrefix()
{
    return QStringLiteral("收到无法识别的配对消息：");
}
QString PairingService::disconnectedText()
{
    return QStringLiteral("连接已断开：对方可能取消配对或网络中断。");
}
QString PairingService::userRejectedText()
{
    return QStringLiteral("用户拒绝配对");
}
QString PairingService::userCancelledText()
{
    return QStringLiteral("已取消配对");
}
QString PairingService::peerCancelledText()
{
    return QStringLiteral("对方已取消配对");
}
QString PairingService::confirmTimeoutText()
{
    return QStringLiteral("对方未在 2 分钟内确认，配对已取消");
}
QString PairingService::storeFailedPrefix()
{
    return QStringLiteral("保存配对设备失败：");
}

PairingService::PairingService(LocalIdentity identity, std::shared_ptr<PairedDeviceStore> store,
    std::shared_ptr<SecretStore> secrets, Options options, QObject* parent)
    : QObject(parent)
    , identity_(std::move(identity))
    , store_(std::move(store))
    , secrets_(std::move(secrets))
    , options_(std::move(options))
{
    if (!options_.connectionFactory)
        options_.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>();
    if (!options_.scheduler)
        options_.scheduler = qtTimeoutScheduler(this);
}

PairingService::~PairingService()
{
    closed_ = true;
    dropPeer();
    finishAllEndings();
}

const Clock& PairingService::clock() const
{
    return options_.clock ? *options_.clock : Clock::instance();
}

std::shared_ptr<peer_rtc::EventStream<PairingState>> PairingService::states()
{
    return peer_rtc::subscribeEvents<PairingState>(
        this, &PairingService::stateEmitted, &PairingService::statesClosed, statesEnded_);
}

bool PairingService::consentMissing() const
{
    if (!options_.canConnect)
        return false;
    return options_.canConnect() == std::optional<bool>(false);
}

void PairingService::emitState(PairingState state)
{
    if (closed_)
        return;
    // Delivered on a later turn, in emission order: a listener reacting to one state never runs
    // inside the step that produced it.
    QMetaObject::invokeMethod(
        this, [this, state = std::move(state)] { Q_EMIT stateEmitted(state); }, Qt::QueuedConnection);
}

void PairingService::apply(const PairingEvent& event)
{
    emitState(machine_.transition(event));
}

void PairingService::fail(const QString& reason)
{
    cancelTimers();
    remote_.reset();
    remoteNonce_.clear();
    remoteMeetingId_.clear();
    sentMeetingId_.clear();
    remoteMeetsAfter_ = false;
    remoteMeetingTold_ = false;
    meetingTold_ = false;
    apply(RejectPairing { reason });
    releaseAttempt();
}

void PairingService::startTimer(std::chrono::milliseconds delay, int& generation, std::function<void()> fire)
{
    const int mine = ++generation;
    int* counter = &generation;
    const QPointer<PairingService> self(this);
    options_.scheduler(delay, [self, counter, mine, fire = std::move(fire)] {
        if (self && *counter == mine)
            fire();
    });
}

void PairingService::cancelTimers()
{
    ++answerTimer_;
    ++confirmTimer_;
    ++diallerTimer_;
}

QCoro::Task<void> PairingService::generateCode()
{
    if (consentMissing()) {
        fail(consentText());
        co_return;
    }
    if (busy_)
        co_return;
    busy_ = true;
    const QPointer<PairingService> self(this);
    try {
        // A fresh attempt: an earlier one, also a dial still waiting for its answer, is over.
        if (!machine_.is<PairingIdle>())
            reset();
        else
            resetQuietly();
        apply(GenerateCode {});
        const PairingCodeGenerated generated = std::get<PairingCodeGenerated>(machine_.state());
        code_ = generated.code;
        emitState(PairingWorking { checkingText() });
        auto probing = probeSignaling(options_.signaling, options_.scheduler, options_.clock);
        const std::optional<QString> problem = co_await std::move(probing);
        if (!self)
            co_return;
        if (problem) {
            fail(*problem);
        } else {
            auto opening
                = openPeer(PairingCodeGenerator::pairPeerId(generated.code), waitingForPeerText(), true);
            co_await std::move(opening);
            if (!self)
                co_return;
            emitState(generated);
        }
    } catch (const Superseded&) {
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        fail(generateFailedPrefix() + errorText(e));
    }
    if (self)
        busy_ = false;
}

QCoro::Task<void> PairingService::enterCode(QString code)
{
    if (consentMissing()) {
        fail(consentText());
        co_return;
    }
    if (busy_)
        co_return;
    busy_ = true;
    const QPointer<PairingService> self(this);
    try {
        // Whatever an earlier attempt left (paired, rejected, a card or a shown code) is over:
        // this code starts a fresh one, which the other side's hello can move on.
        resetQuietly();
        code_ = code.trimmed();
        emitState(PairingWorking { checkingText() });
        auto probing = probeSignaling(options_.signaling, options_.scheduler, options_.clock);
        const std::optional<QString> problem = co_await std::move(probing);
        if (!self)
            co_return;
        if (problem) {
            fail(*problem);
        } else {
            // "最长 20 秒" counts from the moment it is shown, the server's registration included.
            startTimer(kAnswerTimeout, answerTimer_, [this] {
                if (!reachedCard() && !attemptEnded())
                    fail(noAnswerText());
            });
            auto opening = openPeer(
                PairingCodeGenerator::stablePeerId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
                dialingText(), false);
            peer_rtc::Peer* peer = co_await std::move(opening);
            if (!self)
                co_return;
            bind(peer->connect(PairingCodeGenerator::pairPeerId(*code_)));
        }
    } catch (const Superseded&) {
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        fail(connectFailedPrefix() + errorText(e));
    }
    if (self)
        busy_ = false;
}

QCoro::Task<peer_rtc::Peer*> PairingService::openPeer(QString peerId, QString workingText, bool showingCode)
{
    dropPeer();
    showingCode_ = showingCode;
    emitState(PairingWorking { workingText });
    peer_rtc::PeerOptionArgs args;
    args.connectionTimeoutMs = kConnectionTimeoutMs;
    peer_ = std::make_unique<peer_rtc::Peer>(peerId,
        peer_rtc::PeerOptions(options_.signaling.iceConfig(), options_.signaling, args),
        options_.connectionFactory);
    peer_rtc::Peer* peer = peer_.get();
    const int attempt = attempt_;
    const QPointer<PairingService> self(this);
    // Offers are answered only for the one dialler of a shown code; a dialling device takes
    // none. A refused offer builds nothing.
    peer->setOfferGate([self, attempt](QString) { return answered(self && self->admitDialler(attempt)); });
    peerSubscriptions_.push_back(QObject::connect(peer, &peer_rtc::Peer::connection, this,
        [this](std::shared_ptr<peer_rtc::DataConnection> connection) { onIncoming(std::move(connection)); }));
    peerSubscriptions_.push_back(QObject::connect(peer, &peer_rtc::Peer::error, this,
        [this](const QString& message) { fail(channelErrorPrefix() + message); }));

    auto opened = std::make_shared<peer_rtc::EventStream<bool>>();
    QObject::connect(peer, &peer_rtc::Peer::open, opened.get(), [raw = opened.get()] { raw->push(true); });
    const std::weak_ptr<peer_rtc::EventStream<bool>> weak = opened;
    openWait_ = weak;
    options_.scheduler(kOpenTimeout, [weak] {
        if (const auto stream = weak.lock())
            stream->push(false);
    });
    const std::optional<bool> result = co_await peer_rtc::nextEvent(opened);
    if (!self || attempt_ != attempt)
        throw Superseded {};
    if (!result || !*result) {
        fail(openTimeoutText());
        throw std::runtime_error("peer open timeout");
    }
    co_return peer;
}

bool PairingService::attemptEnded() const
{
    return machine_.is<PairingRejected>() || machine_.is<PairingPaired>();
}

bool PairingService::reachedCard() const
{
    return machine_.is<PairingAwaitingPeerConfirm>() || machine_.is<PairingPaired>();
}

bool PairingService::admitDialler(int attempt)
{
    // Whoever dials the code first is the one the user is pairing with; anyone after that
    // (someone guessing codes, or the same device again) is refused before anything is built.
    if (attempt != attempt_ || !showingCode_ || diallerAdmitted_ || attemptEnded())
        return false;
    diallerAdmitted_ = true;
    startTimer(kDiallerTimeout, diallerTimer_, [this] { onDiallerTimeout(); });
    return true;
}

void PairingService::onDiallerTimeout()
{
    if (remote_ || !showingCode_ || attemptEnded())
        return;
    // A dialler whose channel never opened or who never introduced itself holds the code no
    // longer: it is dropped, and the code is free for the device the user means.
    if (connection_) {
        std::shared_ptr<peer_rtc::DataConnection> dropped = connection_;
        forgetChannel();
        dropped->dispose();
    }
    diallerAdmitted_ = false;
}

void PairingService::onIncoming(std::shared_ptr<peer_rtc::DataConnection> connection)
{
    // Only the admitted dialler gets here; a connection beyond it, or after the attempt ended,
    // is turned away at once.
    if (connection_ || !diallerAdmitted_ || attemptEnded()) {
        connection->dispose();
        return;
    }
    bind(std::move(connection));
}

void PairingService::bind(std::shared_ptr<peer_rtc::DataConnection> connection)
{
    forgetChannel();
    connection_ = std::move(connection);
    // Whoever dialled a shown code, or answers a dial, sends only a few short messages.
    connection_->setInboundLimits(peer_rtc::DataConnection::kUnprovenInbound);
    ownNonce_ = PairSecret::newNonce();
    peer_rtc::DataConnection* raw = connection_.get();
    connectionSubscriptions_.push_back(QObject::connect(
        raw, &peer_rtc::DataConnection::data, this, [this](const Json& value) { onData(value); }));
    connectionSubscriptions_.push_back(
        QObject::connect(raw, &peer_rtc::DataConnection::open, this, [this] { onOpened(); }));
    connectionSubscriptions_.push_back(
        QObject::connect(raw, &peer_rtc::BaseConnection::close, this, [this] { onClosed(); }));
    connectionSubscriptions_.push_back(QObject::connect(raw, &peer_rtc::BaseConnection::error, this,
        [this](const QString& message) { onChannelError(message); }));
}

void PairingService::onChannelError(const QString& message)
{
    // Before the other side introduced itself, a channel that fails (the dial found nobody,
    // ICE gave up) ends the attempt with what went wrong; afterwards its close decides.
    if (remote_ || attemptEnded())
        return;
    fail(channelErrorPrefix() + message);
}

void PairingService::onOpened()
{
    if (!connection_ || commitSent_)
        return;
    QString why;
    channel_ = connection_->dtlsFingerprints(&why);
    if (!channel_) {
        fail(channelErrorPrefix() + why);
        return;
    }
    commitSent_ = true;
    send(CommitMessage { PairSecret::commitment(ownNonce_) });
    sendHelloOnceCommitted();
}

void PairingService::onCommit(const CommitMessage& commit)
{
    // The first commitment counts, like the first hello.
    if (!remoteCommit_.isEmpty())
        return;
    remoteCommit_ = commit.pairCommit;
    sendHelloOnceCommitted();
}

void PairingService::sendHelloOnceCommitted()
{
    // Our nonce is shown only after ours is committed on the wire and theirs has come: neither
    // side can choose its nonce knowing the other's.
    if (!commitSent_ || remoteCommit_.isEmpty() || helloSent_)
        return;
    helloSent_ = true;
    send(HelloMessage { { identity_.deviceId, identity_.deviceName }, ownNonce_, true });
}

void PairingService::send(const PairingWireMessage& message)
{
    // Before the channel is open a message would be lost anyway.
    if (!connection_ || !connection_->isOpen())
        return;
    auto sending = connection_->send(PairingWire::toJson(message));
    Q_UNUSED(sending);
}

void PairingService::onData(const Json& value)
{
    if (!value.is_object())
        return;
    try {
        const PairingWireMessage message = PairingWire::parse(value);
        std::visit(Overloaded {
                       [this](const CommitMessage& commit) { onCommit(commit); },
                       [this](const HelloMessage& hello) { onHello(hello); },
                       [this](const ConfirmMessage& confirm) { onRemoteConfirm(confirm.meetingId); },
                       [this](const RejectMessage& reject) { fail(reject.reason); },
                   },
            message);
    } catch (const std::exception& e) {
        fail(badMessagePrefix() + errorText(e));
    }
}

void PairingService::onHello(const HelloMessage& hello)
{
    if (hello.peer.deviceId == identity_.deviceId)
        throw PairingFormatError(QStringLiteral("Invalid hello: deviceId is this device's own"));
    // The name the user is asked about, and the nonce of the secret, are those of the first hello.
    if (remote_)
        return;
    if (remoteCommit_.isEmpty() || !helloSent_ || !channel_)
        throw PairingFormatError(QStringLiteral("Invalid hello: it came before the commitments"));
    if (PairSecret::commitment(hello.pairNonce) != remoteCommit_)
        throw PairingFormatError(QStringLiteral("Invalid hello: pairNonce does not match its commitment"));
    remote_ = hello.peer;
    remoteNonce_ = hello.pairNonce;
    remoteMeetsAfter_ = hello.meetsAfterConfirm;
    const QString code = PairSecret::comparisonCode(
        identity_.deviceId, ownNonce_, hello.peer.deviceId, hello.pairNonce, *channel_);
    if (machine_.is<PairingIdle>())
        machine_.forceState(PairingCodeGenerated { QStringLiteral("inbound") });
    if (!machine_.is<PairingCodeGenerated>())
        return;
    apply(PeerConnected { hello.peer, code });
    // The card is up: the waits for an answer and for the dialler are over.
    ++answerTimer_;
    ++diallerTimer_;
}

void PairingService::onRemoteConfirm(const QString& meetingId)
{
    if (!remote_)
        throw PairingFormatError(QStringLiteral("Missing remote peer info on confirm"));
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting)
        return;
    if (!waiting->confirmedThere) {
        // The other user's confirmation. An earlier build says in it where it will be reached;
        // this build says so only in its second one.
        if (!remoteMeetsAfter_)
            remoteMeetingId_ = meetingId;
        apply(RemoteConfirmed {});
    } else if (remoteMeetsAfter_ && !remoteMeetingTold_) {
        // Its second: both confirmations had crossed when it was sent.
        remoteMeetingId_ = meetingId;
        remoteMeetingTold_ = true;
    } else {
        return;
    }
    tellMeetingOnceBothConfirmed();
    auto finishing = finishIfBothConfirmed();
    Q_UNUSED(finishing);
}

void PairingService::tellMeetingOnceBothConfirmed()
{
    // Where this device is reached for sync goes only to a device whose user confirmed too,
    // after this one's did: the other end of a card only this side accepted never hears it.
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || !waiting->bothConfirmed() || !remoteMeetsAfter_ || meetingTold_)
        return;
    meetingTold_ = true;
    send(ConfirmMessage { sentMeetingId_ });
}

bool PairingService::awaitingRemoteMeeting() const
{
    return remoteMeetsAfter_ && !remoteMeetingTold_;
}

QCoro::Task<void> PairingService::confirm()
{
    if (!remote_)
        throw std::logic_error("confirm called before peer identity exchange");
    if (secrets_ && sentMeetingId_.isEmpty()) {
        // Stored before it is told; without it this pairing meets in the old form.
        const QPointer<PairingService> self(this);
        SecretMeetingBook book(secrets_, nullptr);
        QString own;
        try {
            auto drawing = book.ownMeetingId();
            own = co_await std::move(drawing);
        } catch (const std::exception&) {
            own.clear();
        }
        if (!self)
            co_return;
        sentMeetingId_ = own;
    }
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || waiting->confirmedHere)
        co_return;
    if (channelClosed_) {
        fail(disconnectedText());
        co_return;
    }
    send(ConfirmMessage {});
    apply(LocalConfirmed {});
    if (!std::get<PairingAwaitingPeerConfirm>(machine_.state()).bothConfirmed() || awaitingRemoteMeeting()) {
        startTimer(kConfirmWait, confirmTimer_, [this] {
            if (!machine_.is<PairingAwaitingPeerConfirm>() || finishing_)
                return;
            // The other side ends too, so a late confirmation there stores nothing.
            send(RejectMessage { confirmTimeoutText() });
            fail(confirmTimeoutText());
        });
    }
    tellMeetingOnceBothConfirmed();
    auto finishing = finishIfBothConfirmed();
    co_await std::move(finishing);
}

QCoro::Task<void> PairingService::finishIfBothConfirmed()
{
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || !waiting->bothConfirmed() || awaitingRemoteMeeting() || finishing_ || !remote_)
        co_return;
    finishing_ = true;
    ++confirmTimer_;
    const PeerInfo peer = *remote_;
    const PairedDevice device { peer.deviceId, peer.deviceName, clock().nowUtc() };
    const QString key = SecretStore::pairSecretKeyFor(peer.deviceId);
    if (!channel_)
        co_return;
    const QString secret = QString::fromLatin1(
        PairSecret::derive(identity_.deviceId, ownNonce_, peer.deviceId, remoteNonce_, *channel_).toBase64());
    const std::shared_ptr<SecretStore> secrets = secrets_;
    const std::shared_ptr<PairedDeviceStore> store = store_;
    const QPointer<PairingService> self(this);
    const bool meetBoth = !remoteMeetingId_.isEmpty() && meetingTold_ && !sentMeetingId_.isEmpty();
    // The other device holds the id told to it: should this device have moved since (a removal,
    // our id taken), its record carries that move's mark as any other device's does.
    const MeetingBook::Update meeting
        = [remote = remoteMeetingId_, told = sentMeetingId_](const MeetingRecord&, const QString& own) {
              MeetingRecord record { remote, true, true };
              record.stale = own != told;
              return record;
          };

    std::optional<QString> failure;
    try {
        auto writing = secrets->write(key, secret);
        co_await std::move(writing);
        // Both confirmations crossed, then each side's meeting id: the two meet there from their
        // first sync. With an earlier build they meet in the old form until a sync moves them.
        if (meetBoth) {
            SecretMeetingBook book(secrets, nullptr);
            auto saving = book.update(peer.deviceId, meeting);
            co_await std::move(saving);
        } else {
            auto forgetting = SecretMeetingBook::forget(secrets, peer.deviceId);
            co_await std::move(forgetting);
        }
        auto storing = store->upsert(device);
        co_await std::move(storing);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    bool keep = !failure && self;
    if (keep) {
        const auto* still = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
        // A rejection or a reset while storing ended the attempt: nothing of it may remain.
        keep = still && still->bothConfirmed();
    }
    if (!keep) {
        try {
            if (!failure) {
                auto removing = store->remove(device.deviceId);
                co_await std::move(removing);
            }
            auto clearing = secrets->write(key, QString());
            co_await std::move(clearing);
            auto unmeeting = SecretMeetingBook::forget(secrets, peer.deviceId);
            co_await std::move(unmeeting);
        } catch (const std::exception&) {
        }
        if (self) {
            finishing_ = false;
            if (failure)
                fail(storeFailedPrefix() + *failure);
        }
        co_return;
    }
    finishing_ = false;
    emitState(machine_.confirmWith(device));
    releaseAttempt();
}

void PairingService::onClosed()
{
    channelClosed_ = true;
    if (machine_.is<PairingPaired>() || machine_.is<PairingRejected>() || finishing_)
        return;
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    // Before this user confirmed, the attempt stays: a later confirm ends it.
    if (!remote_ || (waiting && waiting->confirmedHere))
        fail(disconnectedText());
}

void PairingService::reject()
{
    send(RejectMessage { userRejectedText() });
    fail(userRejectedText());
}

void PairingService::cancel()
{
    // The other side reads the reason as sent: it names who called the pairing off.
    send(RejectMessage { peerCancelledText() });
    fail(userCancelledText());
}

void PairingService::reset()
{
    resetQuietly();
    emitState(PairingIdle {});
}

void PairingService::resetQuietly()
{
    cancelTimers();
    dropPeer();
    remote_.reset();
    remoteNonce_.clear();
    remoteMeetingId_.clear();
    sentMeetingId_.clear();
    remoteMeetsAfter_ = false;
    remoteMeetingTold_ = false;
    meetingTold_ = false;
    code_.reset();
    if (!machine_.is<PairingIdle>())
        machine_.transition(ResetPairing {});
}

void PairingService::dropPeer()
{
    // At once: the next attempt, or the service's end, follows right away.
    Ending ending = detachAttempt();
    finishing_ = false;
    releaseNow(ending);
}

void PairingService::forgetChannel()
{
    for (const auto& subscription : connectionSubscriptions_)
        QObject::disconnect(subscription);
    connectionSubscriptions_.clear();
    connection_.reset();
    channel_.reset();
    remoteCommit_.clear();
    commitSent_ = false;
    helloSent_ = false;
    channelClosed_ = false;
}

void PairingService::endOpenWait()
{
    // The wait notices that its attempt is over and ends quietly, on a later turn: whoever
    // awaits it must not resume in the middle of what ended the attempt.
    if (const auto waiting = openWait_.lock()) {
        const std::weak_ptr<peer_rtc::EventStream<bool>> weak = waiting;
        QMetaObject::invokeMethod(
            waiting.get(),
            [weak] {
                if (const auto stream = weak.lock())
                    stream->end();
            },
            Qt::QueuedConnection);
    }
    openWait_.reset();
}

PairingService::Ending PairingService::detachAttempt()
{
    ++attempt_;
    endOpenWait();
    for (const auto& subscription : peerSubscriptions_)
        QObject::disconnect(subscription);
    peerSubscriptions_.clear();
    Ending ending;
    ending.connection = connection_;
    ending.peer = std::move(peer_);
    forgetChannel();
    showingCode_ = false;
    diallerAdmitted_ = false;
    return ending;
}

void PairingService::releaseNow(Ending& ending)
{
    try {
        if (ending.connection)
            ending.connection->dispose();
        if (ending.peer)
            ending.peer->dispose();
    } catch (const std::exception&) {
        // Disposing only releases; a failure leaves nothing to undo.
    }
    // Often inside one of the peer's own signals: deleted once that is over.
    if (ending.peer)
        ending.peer.release()->deleteLater();
}

void PairingService::releaseAttempt()
{
    Ending ending = detachAttempt();
    if (!ending.connection && !ending.peer)
        return;
    ending.id = ++lastEnding_;
    const int id = ending.id;
    peer_rtc::Peer* peer = ending.peer.get();
    endings_.push_back(std::move(ending));
    // Leaving the signalling server inside one of the peer's own signals is not safe: a turn
    // later. The data channel is direct and goes on without the server.
    if (peer) {
        const QPointer<peer_rtc::Peer> leaving(peer);
        QTimer::singleShot(0, this, [leaving] {
            if (leaving && !leaving->isDisconnected())
                leaving->disconnect();
        });
    }
    // A rejection just sent must still reach the other side: the channel and the peer are torn
    // down a moment later, once the transport has had time to put the last frames on the wire
    // (tearing them down at once can drop them under load).
    QTimer::singleShot(kChannelCloseGrace, this, [this, id] { finishEnding(id); });
}

void PairingService::finishEnding(int id)
{
    const auto it
        = std::find_if(endings_.begin(), endings_.end(), [id](const Ending& e) { return e.id == id; });
    if (it == endings_.end())
        return;
    Ending ending = std::move(*it);
    endings_.erase(it);
    releaseNow(ending);
}

void PairingService::finishAllEndings()
{
    while (!endings_.empty())
        finishEnding(endings_.front().id);
}

void PairingService::dispose()
{
    cancelTimers();
    dropPeer();
    finishAllEndings();
    if (closed_)
        return;
    closed_ = true;
    // After the states already queued.
    QMetaObject::invokeMethod(
        this,
        [this] {
            statesEnded_ = true;
            Q_EMIT statesClosed();
        },
        Qt::QueuedConnection);
}
