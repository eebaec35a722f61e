#include "sync/pairing/pairing_service.h"

#include "base/clock.h"
#include "core/secret_store.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/rtc_connection_factory.h"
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
    apply(RejectPairing { reason });
    retireCode();
    closeChannel();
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
        if (!machine_.is<PairingIdle>())
            reset();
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
        code_ = code.trimmed();
        remote_.reset();
        remoteNonce_.clear();
        emitState(PairingWorking { checkingText() });
        auto probing = probeSignaling(options_.signaling, options_.scheduler, options_.clock);
        const std::optional<QString> problem = co_await std::move(probing);
        if (!self)
            co_return;
        if (problem) {
            fail(*problem);
        } else {
            auto opening = openPeer(
                PairingCodeGenerator::stablePeerId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
                dialingText(), false);
            peer_rtc::Peer* peer = co_await std::move(opening);
            if (!self)
                co_return;
            bind(peer->connect(PairingCodeGenerator::pairPeerId(*code_)));
            startTimer(kAnswerTimeout, answerTimer_, [this] {
                if (!remote_)
                    fail(noAnswerText());
            });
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
    peerSubscriptions_.push_back(QObject::connect(peer, &peer_rtc::Peer::connection, this,
        [this](std::shared_ptr<peer_rtc::DataConnection> connection) { onIncoming(std::move(connection)); }));
    peerSubscriptions_.push_back(QObject::connect(peer, &peer_rtc::Peer::error, this,
        [this](const QString& message) { fail(channelErrorPrefix() + message); }));

    auto opened = std::make_shared<peer_rtc::EventStream<bool>>();
    QObject::connect(peer, &peer_rtc::Peer::open, opened.get(), [raw = opened.get()] { raw->push(true); });
    const std::weak_ptr<peer_rtc::EventStream<bool>> weak = opened;
    options_.scheduler(kOpenTimeout, [weak] {
        if (const auto stream = weak.lock())
            stream->push(false);
    });
    const QPointer<PairingService> self(this);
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

void PairingService::onIncoming(std::shared_ptr<peer_rtc::DataConnection> connection)
{
    // Whoever dials the code first is the one the user is pairing with; anyone after that
    // (someone guessing codes), or after the attempt ended, is turned away at once.
    if (connection_ || incomingServed_ || attemptEnded()) {
        connection->dispose();
        return;
    }
    incomingServed_ = true;
    bind(std::move(connection));
}

void PairingService::bind(std::shared_ptr<peer_rtc::DataConnection> connection)
{
    for (const auto& subscription : connectionSubscriptions_)
        QObject::disconnect(subscription);
    connectionSubscriptions_.clear();
    connection_ = std::move(connection);
    channelClosed_ = false;
    ownNonce_ = PairSecret::newNonce();
    remoteCommit_.clear();
    commitSent_ = false;
    helloSent_ = false;
    channel_.reset();
    peer_rtc::DataConnection* raw = connection_.get();
    connectionSubscriptions_.push_back(QObject::connect(
        raw, &peer_rtc::DataConnection::data, this, [this](const Json& value) { onData(value); }));
    connectionSubscriptions_.push_back(
        QObject::connect(raw, &peer_rtc::DataConnection::open, this, [this] { onOpened(); }));
    connectionSubscriptions_.push_back(
        QObject::connect(raw, &peer_rtc::BaseConnection::close, this, [this] { onClosed(); }));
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
    send(HelloMessage { { identity_.deviceId, identity_.deviceName }, ownNonce_ });
}

void PairingService::send(const PairingWireMessage& message)
{
    if (!connection_)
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
                       [this](const ConfirmMessage&) { onRemoteConfirm(); },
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
    ++answerTimer_;
    const QString code = PairSecret::comparisonCode(
        identity_.deviceId, ownNonce_, hello.peer.deviceId, hello.pairNonce, *channel_);
    if (machine_.is<PairingCodeGenerated>()) {
        apply(PeerConnected { hello.peer, code });
    } else if (machine_.is<PairingIdle>()) {
        machine_.forceState(PairingCodeGenerated { QStringLiteral("inbound") });
        apply(PeerConnected { hello.peer, code });
    }
}

void PairingService::onRemoteConfirm()
{
    if (!remote_)
        throw PairingFormatError(QStringLiteral("Missing remote peer info on confirm"));
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || waiting->confirmedThere)
        return;
    apply(RemoteConfirmed {});
    auto finishing = finishIfBothConfirmed();
    Q_UNUSED(finishing);
}

QCoro::Task<void> PairingService::confirm()
{
    if (!remote_)
        throw std::logic_error("confirm called before peer identity exchange");
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || waiting->confirmedHere)
        co_return;
    if (channelClosed_) {
        fail(disconnectedText());
        co_return;
    }
    send(ConfirmMessage {});
    apply(LocalConfirmed {});
    if (!std::get<PairingAwaitingPeerConfirm>(machine_.state()).bothConfirmed()) {
        startTimer(kConfirmWait, confirmTimer_, [this] {
            if (!machine_.is<PairingAwaitingPeerConfirm>() || finishing_)
                return;
            // The other side ends too, so a late confirmation there stores nothing.
            send(RejectMessage { confirmTimeoutText() });
            fail(confirmTimeoutText());
        });
    }
    auto finishing = finishIfBothConfirmed();
    co_await std::move(finishing);
}

QCoro::Task<void> PairingService::finishIfBothConfirmed()
{
    const auto* waiting = std::get_if<PairingAwaitingPeerConfirm>(&machine_.state());
    if (!waiting || !waiting->bothConfirmed() || finishing_ || !remote_)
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

    std::optional<QString> failure;
    try {
        auto writing = secrets->write(key, secret);
        co_await std::move(writing);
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
    retireCode();
    closeChannel();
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

void PairingService::retireCode()
{
    if (!showingCode_ || !peer_)
        return;
    showingCode_ = false;
    // Leaving the signalling server inside one of the peer's own signals is not safe.
    const int attempt = attempt_;
    QTimer::singleShot(0, this, [this, attempt] {
        if (attempt_ == attempt && peer_ && !peer_->isDisconnected())
            peer_->disconnect();
    });
}

void PairingService::reject()
{
    send(RejectMessage { userRejectedText() });
    fail(userRejectedText());
}

void PairingService::reset()
{
    cancelTimers();
    dropPeer();
    remote_.reset();
    remoteNonce_.clear();
    code_.reset();
    if (machine_.is<PairingIdle>())
        emitState(PairingIdle {});
    else
        apply(ResetPairing {});
}

void PairingService::dropPeer()
{
    ++attempt_;
    for (const auto& subscription : peerSubscriptions_)
        QObject::disconnect(subscription);
    for (const auto& subscription : connectionSubscriptions_)
        QObject::disconnect(subscription);
    peerSubscriptions_.clear();
    connectionSubscriptions_.clear();
    if (connection_) {
        try {
            connection_->dispose();
        } catch (const std::exception&) {
        }
        connection_.reset();
    }
    if (peer_) {
        try {
            peer_->dispose();
        } catch (const std::exception&) {
        }
        peer_.release()->deleteLater();
    }
    showingCode_ = false;
    incomingServed_ = false;
    channelClosed_ = false;
    finishing_ = false;
}

void PairingService::closeChannel()
{
    for (const auto& subscription : connectionSubscriptions_)
        QObject::disconnect(subscription);
    connectionSubscriptions_.clear();
    if (!connection_)
        return;
    // Often inside one of the channel's own signals, and a rejection just sent must still reach
    // the other side: the channel is torn down a moment later, once its transport has had time
    // to put the last frames on the wire (tearing it down at once can drop them under load).
    QTimer::singleShot(kChannelCloseGrace, this, [ending = std::move(connection_)] {
        try {
            ending->dispose();
        } catch (const std::exception&) {
            // Disposing only releases; a failure leaves nothing to undo.
        }
    });
    connection_.reset();
}

void PairingService::dispose()
{
    cancelTimers();
    dropPeer();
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
