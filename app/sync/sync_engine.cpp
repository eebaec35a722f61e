#include "sync/sync_engine.h"

#include "base/error_text.h"
#include "base/outside_text.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/data_connection.h"
#include "sync/backup_service.h"
#include "sync/paired_device_store.h"
#include "sync/peer_question_texts.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_policy_negotiator.h"
#include "sync/sync_queue_scheduler.h"
#include "sync/sync_refusal.h"
#include "sync/sync_step_timer.h"
#include "sync/temporary_database_file.h"
#include "sync/transport/sync_wire_message.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <stdexcept>

// A deletion log at its bound goes to a paired device in one message, as a JSON string.
static_assert(KillerFile::kIncomingMaxBytes <= peer_rtc::FragmentJoiner::maxProvenJoinedBytes);
static_assert(KillerFile::kIncomingMaxBytes <= peer_rtc::DataConnection::kProvenInbound.maxTextBytes);
namespace {

// The policy a decision names; any other text means merge.
SyncPolicy policyOf(const QString& name)
{
    return syncPolicyFromName(name).value_or(SyncPolicy::merge);
}

} // namespace

SyncEngine::SyncEngine(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
{
    _negotiator = std::make_unique<SyncPolicyNegotiator>(
        in_.identity.deviceId, in_.defaultPolicy, in_.gate, in_.saveDefault);

    SnapshotSyncPipeline::Inputs pipeline;
    pipeline.messages = in_.messages;
    pipeline.conversations = in_.conversations;
    pipeline.views = in_.views;
    pipeline.memories = in_.memories;
    pipeline.prefs = in_.prefs;
    pipeline.ownDeviceId = in_.identity.deviceId;
    pipeline.backups = in_.backups;
    pipeline.deletionLog = in_.deletionLog;
    pipeline.lock = in_.lock;
    pipeline.snapshots = in_.snapshots;
    pipeline.gate = in_.gate;
    pipeline.mergeSnapshot = in_.mergeSnapshot;
    pipeline.onDataReplaced = in_.onDataReplaced;
    _pipeline = std::make_unique<SnapshotSyncPipeline>(std::move(pipeline));

    PeerTransport::Callbacks callbacks;
    callbacks.isPairedDevice = [this](QString deviceId) { return _isPairedDevice(std::move(deviceId)); };
    callbacks.connectionAllowed = [this] { return in_.connectionAllowed && in_.connectionAllowed(); };
    callbacks.onChannelOpen = [this](QString deviceId, Connection connection) {
        _handleChannelOpen(deviceId, std::move(connection));
    };
    callbacks.onWire = [this](QString deviceId, Connection connection, SyncWireMessage message) {
        return _handleWire(std::move(deviceId), std::move(connection), std::move(message));
    };
    callbacks.onError = [this](QString deviceId, QString text) { _onError(deviceId, text); };
    callbacks.onClosed = [this](QString deviceId) { _onClosed(deviceId); };
    callbacks.onDialRequested = [this](QString deviceId) {
        auto queueing = _onDialRequested(std::move(deviceId));
        Q_UNUSED(queueing);
    };
    callbacks.pairSecret = in_.pairSecret;
    callbacks.pairedDevices = [this] { return _pairedDeviceIds(); };
    callbacks.paused = [this] { return paused() || !_peerToPeer(); };
    callbacks.onNotReached = [this](QString deviceId, QString text) { _onNotReached(deviceId, text); };
    _transport = std::make_unique<PeerTransport>(in_.identity, std::move(callbacks), in_.transport);
    QObject::connect(_transport.get(), &PeerTransport::authenticationFailed, this,
        [this](const QString& deviceId) { _onAuthenticationFailed(deviceId); });

    _scheduler = std::make_unique<SyncQueueScheduler>(
        [this](QString deviceId) { return _connectTo(std::move(deviceId)); },
        [this](const QString& deviceId) { _onConnectTimeout(deviceId); });
    if (in_.scheduler)
        _scheduler->setTimeoutScheduler(in_.scheduler);
    timeouts_ = in_.scheduler ? in_.scheduler : qtTimeoutScheduler(this);
}

SyncEngine::~SyncEngine()
{
    // Nothing is reported from here on.
    disposed_ = true;
    // The scheduler's loop and the transport's handlers call back into this object: both go
    // first, while it is whole.
    if (_scheduler)
        _scheduler->dispose();
    // Questions still open resume their askers now, while every part is still there to see
    // that the engine is going.
    withdrawQuestions();
    _scheduler.reset();
    _transport.reset();
}

void SyncEngine::withdrawQuestions()
{
    if (_negotiator)
        _negotiator->withdrawQuestions();
    if (_pipeline)
        _pipeline->withdrawQuestions();
}

bool SyncEngine::paused() const
{
    return in_.defaultPolicy && in_.defaultPolicy() == SyncPolicy::none;
}

bool SyncEngine::_peerToPeer() const
{
    return !in_.peerToPeerMode || in_.peerToPeerMode();
}

bool SyncEngine::_servesIncoming() const
{
    return !disposed_ && !paused() && _peerToPeer();
}

void SyncEngine::_emit(PeerSyncState state)
{
    if (disposed_)
        return;
    lastStatus_.insert(state.deviceId, state.status);
    const bool settled = state.isSettled();
    const QString deviceId = state.deviceId;
    Q_EMIT statusReported(state);
    if (settled && _scheduler)
        _scheduler->notifySettled(deviceId);
}

QCoro::Task<void> SyncEngine::_backupBeforeSync()
{
    if (!in_.beforeSyncBackup)
        co_return;
    const SyncStepTimer step("backup");
    try {
        auto backing = in_.beforeSyncBackup();
        co_await std::move(backing);
    } catch (...) {
        // The sync goes on without its backup.
        qWarning().noquote() << "Backup before a peer sync failed:" << errorText(std::current_exception());
    }
}

std::optional<QString> SyncEngine::refusal() const
{
    if (disposed_)
        return SyncRefusal::stopping();
    if (!_peerToPeer())
        return SyncRefusal::cloudMode();
    if (!in_.connectionAllowed || !in_.connectionAllowed())
        return noConsentText();
    if (paused())
        return SyncRefusal::paused();
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> SyncEngine::_queuePairedDevices(bool afresh)
{
    if (std::optional<QString> refused = refusal())
        co_return refused;
    const QPointer<SyncEngine> self(this);
    ++queuing_;
    const std::shared_ptr<void> queued(static_cast<void*>(this), [self](void*) {
        if (self)
            --self->queuing_;
    });
    QList<PairedDevice> devices;
    try {
        auto loading = in_.pairedDevices->loadAll();
        devices = co_await std::move(loading);
    } catch (...) {
        co_return QStringLiteral("读取已配对设备失败：") + errorText(std::current_exception());
    }
    if (!self)
        co_return SyncRefusal::stopping();
    if (devices.isEmpty())
        co_return SyncRefusal::noPairedDevice();
    auto backing = _backupBeforeSync();
    co_await std::move(backing);
    if (!self || disposed_)
        co_return SyncRefusal::stopping();
    // A manual sync starts the queue over; a device being worked on goes on until it settles or
    // its wait ends. Nothing of a connection is touched here: each device's step decides.
    if (afresh)
        _scheduler->clear();
    // Read again after the backup's wait, and once for the whole list: nothing between the
    // enqueues can change it.
    if (std::optional<QString> refused = refusal())
        co_return refused;
    for (const PairedDevice& device : devices)
        _scheduler->enqueue(device.deviceId);
    co_return std::nullopt;
}

QCoro::Task<void> SyncEngine::start()
{
    const QPointer<SyncEngine> self(this);
    auto queuing = _queuePairedDevices(false);
    const std::optional<QString> refused = co_await std::move(queuing);
    if (!refused || !self)
        co_return;
    qDebug().noquote() << "Peer sync at launch did not start:" << *refused;
    // Paused, this device still answers a paired device that asks for a sync, with why it will
    // not: that device's user learns it at once rather than waiting for an answer that never
    // comes.
    if (refused == SyncRefusal::paused() && !disposed_) {
        auto registering = _transport->ensurePeer();
        co_await std::move(registering);
    }
}

QCoro::Task<std::optional<QString>> SyncEngine::syncNow()
{
    if (isSyncing()) {
        std::optional<QString> refused = refusal();
        co_return refused;
    }
    auto queuing = _queuePairedDevices(true);
    std::optional<QString> refused = co_await std::move(queuing);
    co_return refused;
}

QCoro::Task<void> SyncEngine::stayReachable()
{
    if (disposed_ || !_peerToPeer() || !in_.connectionAllowed || !in_.connectionAllowed())
        co_return;
    const QPointer<SyncEngine> self(this);
    QList<PairedDevice> devices;
    try {
        auto loading = in_.pairedDevices->loadAll();
        devices = co_await std::move(loading);
    } catch (const std::exception& e) {
        // The next sync, or the next try of a lost registration, asks again.
        qWarning().noquote() << "Paired devices not read:" << e.what();
        co_return;
    }
    if (!self || disposed_ || devices.isEmpty())
        co_return;
    auto registering = _transport->ensurePeer();
    co_await std::move(registering);
}

void SyncEngine::networkReturned()
{
    if (!disposed_)
        _transport->retryRegistrationsNow();
}

bool SyncEngine::isSyncing() const
{
    return queuing_ > 0 || (_scheduler && _scheduler->isRunning());
}

QCoro::Task<void> SyncEngine::dispose()
{
    if (disposed_)
        co_return;
    // From here on nothing is reported, also not the channels that close as the transport goes.
    disposed_ = true;
    _scheduler->dispose();
    // A question about a sync of this engine has nobody left to act on its answer.
    withdrawQuestions();
    const QPointer<SyncEngine> self(this);
    auto disposing = _transport->dispose();
    co_await std::move(disposing);
    if (self)
        Q_EMIT statusesClosed();
}

QCoro::Task<bool> SyncEngine::_isPairedDevice(QString deviceId)
{
    // While this device does not sync (its behaviour is "none", or the cloud path is in use), a
    // connecting device is turned away as if it were not paired.
    if (!_servesIncoming())
        co_return false;
    const std::shared_ptr<PairedDeviceStore> store = in_.pairedDevices;
    auto loading = store->loadAll();
    const QList<PairedDevice> devices = co_await std::move(loading);
    for (const PairedDevice& device : devices)
        if (device.deviceId == deviceId)
            co_return true;
    co_return false;
}

bool SyncEngine::_newerSyncUnderWay(const QString& deviceId, const peer_rtc::DataConnection* connection) const
{
    return lastStatus_.value(deviceId) == PeerSyncStatus::exchanging
        && latestConnection_.value(deviceId, connection) != connection;
}

bool SyncEngine::_syncUnderWay(const QString& deviceId) const
{
    // Its channel is open and the sync on it has not settled, or this device's snapshot is still
    // on its way to the device (whose own sync has not settled until it arrived). A snapshot
    // still going out on an older connection, or one that has ended, goes nowhere and holds
    // nothing up.
    if (lastStatus_.value(deviceId) == PeerSyncStatus::exchanging)
        return true;
    const std::shared_ptr<peer_rtc::DataConnection> latest = latestHeld_.value(deviceId).lock();
    return latest && sending_.value(PeerTransport::transferKey(deviceId, *latest)) > 0;
}

bool SyncEngine::_syncSilent(const QString& deviceId) const
{
    if (applying_.value(deviceId) > 0)
        return false;
    const std::shared_ptr<peer_rtc::DataConnection> latest = latestHeld_.value(deviceId).lock();
    return !latest || !latest->heardLately();
}

void SyncEngine::_endSilentSync(const QString& deviceId)
{
    // Ended here, the connection is reported closed by the transport, and the sync on it cut off,
    // as when the device closes it; whatever still came of it is not read.
    const std::shared_ptr<peer_rtc::DataConnection> latest = latestHeld_.value(deviceId).lock();
    if (latest && !latest->isDisposed())
        latest->dispose();
    // Already gone without a word: said here.
    if (latestHeld_.contains(deviceId) || lastStatus_.value(deviceId) == PeerSyncStatus::exchanging)
        _onClosed(deviceId);
}

SyncEngine::WorkGuard::WorkGuard(SyncEngine& engine, DeviceCounts SyncEngine::*counts, QString key)
    : engine_(&engine)
    , counts_(counts)
    , key_(std::move(key))
{
    ++(engine.*counts_)[key_];
}

SyncEngine::WorkGuard::~WorkGuard()
{
    if (!engine_)
        return;
    DeviceCounts& counts = (*engine_).*counts_;
    const auto it = counts.find(key_);
    if (it != counts.end() && --it.value() <= 0)
        counts.erase(it);
}

QCoro::Task<void> SyncEngine::_onDialRequested(QString deviceId, bool held)
{
    // The other device's user asked for a sync and this device is the one that dials: this
    // device's own step for it, unless one is queued, running or under way already.
    const auto allowed = [this] { return in_.connectionAllowed && in_.connectionAllowed(); };
    if (disposed_ || !allowed())
        co_return;
    // The device asks afresh, so its side of a sync under way is over. One that hears nothing
    // from it any more waits for what will never come (the device was closed, crashed or lost
    // its network, and is back): it ends now. One still heard from, or whose data is being put
    // in place here, goes on, and the request waits for it.
    bool endedOlder = false;
    if (_syncUnderWay(deviceId)) {
        if (!_syncSilent(deviceId)) {
            _holdDialRequest(deviceId);
            co_return;
        }
        _endSilentSync(deviceId);
        endedOlder = true;
    }
    // A step of this device's own that is still running dials already; one whose sync just ended
    // above, or was waited for, takes one more pass.
    if ((!endedOlder && !held && _scheduler->current() == deviceId) || _scheduler->queue().contains(deviceId))
        co_return;
    const QPointer<SyncEngine> self(this);
    // Turns the device away as well while this one does not sync.
    auto checking = _isPairedDevice(deviceId);
    const bool paired = co_await std::move(checking);
    if (!self || disposed_ || !paired || !allowed() || _scheduler->queue().contains(deviceId))
        co_return;
    _scheduler->enqueue(deviceId);
}

void SyncEngine::_holdDialRequest(const QString& deviceId)
{
    const bool checking = heldDialRequests_.contains(deviceId);
    // The latest request is what the device waits on.
    heldDialRequests_[deviceId].start();
    if (!checking)
        QTimer::singleShot(heldRequestCheck, this, [this, deviceId] { _checkHeldDialRequest(deviceId); });
}

void SyncEngine::_checkHeldDialRequest(const QString& deviceId)
{
    const auto held = heldDialRequests_.find(deviceId);
    if (held == heldDialRequests_.end())
        return;
    // The device has given up waiting for the dial by now, and says so to its user.
    if (disposed_ || std::chrono::milliseconds(held->elapsed()) >= SyncQueueScheduler::connectTimeout) {
        heldDialRequests_.erase(held);
        return;
    }
    if (_syncUnderWay(deviceId) && !_syncSilent(deviceId)) {
        QTimer::singleShot(heldRequestCheck, this, [this, deviceId] { _checkHeldDialRequest(deviceId); });
        return;
    }
    heldDialRequests_.erase(held);
    auto answering = _onDialRequested(deviceId, true);
    Q_UNUSED(answering);
}

QCoro::Task<void> SyncEngine::_connectTo(QString deviceId)
{
    // A sync under way with the device that hears nothing from it any more waits for what will
    // never come: it ends (reported cut off, which settles this step) and the device takes one
    // more pass, a fresh one.
    if (_syncUnderWay(deviceId) && _syncSilent(deviceId)) {
        _endSilentSync(deviceId);
        _scheduler->enqueue(deviceId);
        // Its end was reported, or it had settled here before and only a snapshot was still
        // going out: either way there is nothing to wait for.
        _scheduler->notifySettled(deviceId);
        co_return;
    }
    // A sync already under way with the device is the one asked for: starting another would end
    // it, or run beside it. The queue waits for it to settle; when this side has settled and only
    // its snapshot is still going out, there is nothing to wait for.
    if (_syncUnderWay(deviceId)) {
        const auto status = lastStatus_.find(deviceId);
        if (status != lastStatus_.end()
            && (*status == PeerSyncStatus::synced || *status == PeerSyncStatus::failed))
            _scheduler->notifySettled(deviceId);
        co_return;
    }
    // A connection dialled for an earlier sync has done its work; the new one starts afresh, and
    // nothing was under way on the old one.
    if (_transport->dialledConnection(deviceId))
        _transport->dropDialledConnection(deviceId);
    stepClocks_[deviceId].start();
    _emit(PeerSyncState::connecting(deviceId));
    const QPointer<SyncEngine> self(this);
    bool coming = false;
    try {
        auto dialling = _transport->dialIfInitiator(deviceId);
        coming = co_await std::move(dialling);
    } catch (...) {
        coming = false;
    }
    if (!self || disposed_)
        co_return;
    if (coming) {
        _scheduler->armConnectTimeout(deviceId);
        co_return;
    }
    // A dial that raised has reported itself through onError already.
    if (lastStatus_.value(deviceId) == PeerSyncStatus::failed)
        co_return;
    _emit(PeerSyncState::failed(deviceId,
        in_.connectionAllowed() ? PeerTransport::unreachableText(in_.transport.signaling.host)
                                : noConsentText()));
}

void SyncEngine::_onConnectTimeout(const QString& deviceId)
{
    _emit(PeerSyncState::failed(deviceId, timeoutText()));
}

void SyncEngine::_onNotReached(const QString& deviceId, const QString& text)
{
    // Only a sync of this device still waiting for its connection hears it; a question would
    // not help, the text says what to do.
    if (disposed_ || lastStatus_.value(deviceId) != PeerSyncStatus::connecting)
        return;
    if (_scheduler)
        _scheduler->cancelConnectTimeout(deviceId);
    _emit(PeerSyncState::failed(deviceId, text));
}

QCoro::Task<QStringList> SyncEngine::_pairedDeviceIds()
{
    const std::shared_ptr<PairedDeviceStore> store = in_.pairedDevices;
    QStringList ids;
    if (!store)
        co_return ids;
    auto loading = store->loadAll();
    const QList<PairedDevice> devices = co_await std::move(loading);
    for (const PairedDevice& device : devices)
        ids << device.deviceId;
    co_return ids;
}

void SyncEngine::_onAuthenticationFailed(const QString& deviceId)
{
    // Waiting out the connect timeout would end in "no answer", which sends the user to look at
    // the network; the device did answer, with the wrong proof.
    if (disposed_ || lastStatus_.value(deviceId) != PeerSyncStatus::connecting)
        return;
    if (_scheduler)
        _scheduler->cancelConnectTimeout(deviceId);
    _emit(PeerSyncState::failed(deviceId, pairingCheckFailedText()));
}

void SyncEngine::_onError(const QString& deviceId, const QString& text)
{
    if (_scheduler)
        _scheduler->cancelConnectTimeout(deviceId);
    _emit(PeerSyncState::failed(deviceId, text));
    _askAfterError(deviceId, text);
}

void SyncEngine::_askAfterError(const QString& deviceId, const QString& text)
{
    if (disposed_)
        return;
    // Started, not awaited: the question may wait minutes for its answer.
    _negotiator->coordinateError(deviceId, text);
}

void SyncEngine::_onClosed(const QString& deviceId)
{
    // All of an overwrite of ours had gone out when the connection went: the other device may hold
    // all of it, and puts it in place whether or not the connection stays, so how it went is not
    // known here.
    // Only the sync that was under way on the latest connection ends here: an older wait still
    // open is no news about it.
    bool unanswered = false;
    std::optional<QString> mergeText;
    bool mergingHere = false;
    const peer_rtc::DataConnection* latest = latestConnection_.value(deviceId, nullptr);
    const QHash<const peer_rtc::DataConnection*, Session> ended = sessions_.value(deviceId);
    for (auto it = ended.begin(); it != ended.end(); ++it) {
        if (latest && it.key() != latest)
            continue;
        unanswered = unanswered || it->confirmation.state() == OverwriteConfirmation::State::awaited;
        // The other device's snapshot arrived whole and is being merged here: what the merge
        // comes to is said once it is over.
        if (it->merge.isStarted() && it->exchange == Session::Transfer::done && !it->failed
            && applying_.value(deviceId) > 0) {
            mergingHere = true;
            closedMerges_.insert(deviceId, it->merge);
        } else if (!mergeText) {
            mergeText = it->merge.closedText();
        }
    }
    pendingKiller_.remove(deviceId);
    _negotiator->clearOffer(deviceId);
    sessions_.remove(deviceId);
    latestConnection_.remove(deviceId);
    latestHeld_.remove(deviceId);
    // A sync cut off half-way has failed; nothing of an unfinished transfer was applied. A merge
    // says which half was done.
    if (lastStatus_.value(deviceId) == PeerSyncStatus::exchanging && !mergingHere)
        _emit(PeerSyncState::failed(
            deviceId, unanswered ? unconfirmedText() : mergeText.value_or(disconnectedText())));
}

SyncEngine::Session& SyncEngine::_session(const QString& deviceId, const Connection& connection)
{
    return sessions_[deviceId][connection.get()];
}

void SyncEngine::refuse(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

void SyncEngine::_handleChannelOpen(const QString& deviceId, Connection connection)
{
    if (disposed_)
        return;
    _scheduler->cancelConnectTimeout(deviceId);
    // Sessions are kept by the connection's address, and an ended connection is let go: a new
    // one may come at the same address and must not inherit what the old one agreed.
    sessions_[deviceId][connection.get()] = Session {};
    latestConnection_.insert(deviceId, connection.get());
    latestHeld_.insert(deviceId, connection);
    if (stepClocks_.contains(deviceId))
        SyncStepTimer::note("connect", stepClocks_[deviceId].restart());
    _emit(PeerSyncState::exchanging(deviceId));
    const SyncPolicy policy = _negotiator->recordLocalOffer(deviceId);
    PolicyOfferMessage offer;
    offer.policy = syncPolicyName(policy);
    offer.fromDevice = in_.identity.deviceName;
    offer.knows = { QString::fromLatin1(MergedMessage::kType), QString::fromLatin1(AskingMessage::kType) };
    connection->send(SyncWireMessage(offer).toJson());
}

QCoro::Task<void> SyncEngine::_handleWire(QString deviceId, Connection connection, SyncWireMessage message)
{
    if (disposed_)
        co_return;
    if (const auto* offer = message.as<PolicyOfferMessage>()) {
        // What the other device reads beyond the first kinds, from its first offer on the
        // connection; an earlier build names nothing.
        Session& session = _session(deviceId, connection);
        if (!session.offerSeen) {
            session.offerSeen = true;
            session.peerAnswersMerge = offer->knows.contains(QLatin1String(MergedMessage::kType));
            session.peerHearsAsking = offer->knows.contains(QLatin1String(AskingMessage::kType));
        }
        auto handling = _onPolicyOffer(deviceId, connection, offer->fromDevice, offer->policy);
        co_await std::move(handling);
    } else if (const auto* policy = message.as<PolicyMessage>()) {
        auto handling = _onPolicy(deviceId, connection, policy->fromDevice, policy->policy);
        co_await std::move(handling);
    } else if (const auto* killer = message.as<KillerFileMessage>()) {
        pendingKiller_.insert(deviceId, killer->data);
    } else if (const auto* chunk = message.as<SnapshotExchangeMessage>()) {
        auto handling = _onSnapshotChunk(deviceId, connection, chunk->data, chunk->last);
        co_await std::move(handling);
    } else if (const auto* chunk = message.as<OverwriteSnapshotMessage>()) {
        auto handling = _onOverwriteChunk(deviceId, connection, chunk->data, chunk->last);
        co_await std::move(handling);
    } else if (_isRowRecordMessage(message)) {
        // Rows a peer may send beside its snapshot: settings, conversations, summaries, views,
        // memories, message deltas. This program sends none of them (its snapshot carries them
        // all, and its merge ends with the deletion log's replay); written one by one they would
        // skip that replay and bring back for good what was deleted here. They are dropped,
        // quietly, so that a peer that sends them still syncs through its snapshot.
        qDebug().noquote() << "Sync records from" << deviceId << "ignored (" << message.type() << ")";
    } else if (const auto* backup = message.as<BackupsMessage>()) {
        // A backup file lands in the backup folder, not in the data: only a restore the user
        // chooses ever reads it, and what a restore writes is this device's own new write.
        auto receiving
            = _onSharedBackup(deviceId, connection, backup->fromDevice, backup->fileName, backup->data);
        co_await std::move(receiving);
    } else if (const auto* bye = message.as<ByeMessage>()) {
        _onBye(deviceId, connection, bye->error);
    } else if (const auto* merged = message.as<MergedMessage>()) {
        _onMerged(deviceId, connection, merged->error);
    } else if (const auto* asking = message.as<AskingMessage>()) {
        _onAsking(deviceId, connection, *asking);
    }
    // "summary" (the peer's version vectors) is of no use here.
}

QCoro::Task<void> SyncEngine::_onPolicyOffer(
    QString deviceId, Connection connection, QString fromDevice, QString policy)
{
    if (!_negotiator->isDecisionMaker(deviceId))
        co_return;
    Session& session = _session(deviceId, connection);
    // One decision per connection: a repeated offer would start a second transfer beside the
    // first.
    if (session.offerAnswered)
        co_return;
    session.offerAnswered = true;
    const QPointer<SyncEngine> self(this);
    // Asked only when the two defaults clash: the other device is told, as it otherwise shows
    // nothing but "syncing" for as long as our user takes.
    auto negotiating = _negotiator->negotiateAsDecisionMaker(
        [self, deviceId, connection](const QString& info) {
            if (!self)
                return;
            self->_emit(PeerSyncState::exchanging(deviceId, info));
            self->_tellAsking(deviceId, connection, QStringLiteral("policy"), SyncPolicy::merge);
        },
        deviceId, fromDevice, policy);
    const std::optional<SyncPolicy> decision = co_await std::move(negotiating);
    // The connection closed while its user was asked: the close said the sync did not finish,
    // and nothing of the decision goes anywhere.
    if (!self || disposed_ || !decision || !_existingSession(deviceId, connection))
        co_return;
    auto broadcasting = _broadcastDecision(deviceId, connection, *decision);
    co_await std::move(broadcasting);
}

QCoro::Task<void> SyncEngine::_onPolicy(
    QString deviceId, Connection connection, QString fromDevice, QString policy)
{
    if (_negotiator->isDecisionMaker(deviceId) || deviceId == in_.identity.deviceId)
        refuse(QStringLiteral("对端无权决定同步方案（policy）"));
    Session& session = _session(deviceId, connection);
    if (session.decisionTaken)
        refuse(QStringLiteral("重复的同步方案（policy）"));
    session.decisionTaken = true;
    const SyncPolicy decision = policyOf(policy);
    session.syncAgreed = decision != SyncPolicy::none;
    // The wait on the other device's user is over: what it chose (or took when nobody chose)
    // replaces the wait in the row, also where the next step says nothing of its own.
    if (session.peerAsking && decision != SyncPolicy::none && decision != SyncPolicy::localWins)
        _emit(PeerSyncState::exchanging(deviceId, peer_question_texts::decided(fromDevice, decision)));
    switch (decision) {
    case SyncPolicy::none:
        _emit(PeerSyncState::synced(deviceId, pausedText()));
        co_return;
    case SyncPolicy::localWins:
        // The deciding device's data wins: it sends its database to replace ours.
        session.overwrite = Session::Transfer::open;
        _emit(PeerSyncState::exchanging(
            deviceId, QStringLiteral("正在接收对端覆盖数据（来自 ") + fromDevice + QStringLiteral("）")));
        co_return;
    case SyncPolicy::remoteWins: {
        // This device's data wins.
        auto overwriting = _overwritePeer(deviceId, connection);
        co_await std::move(overwriting);
        co_return;
    }
    case SyncPolicy::merge:
        session.exchange = Session::Transfer::open;
        session.merge.start(session.peerAnswersMerge);
        auto merging = _runP2PMerge(deviceId, connection);
        co_await std::move(merging);
        co_return;
    }
}

QCoro::Task<void> SyncEngine::_broadcastDecision(QString deviceId, Connection connection, SyncPolicy policy)
{
    Session& session = _session(deviceId, connection);
    // The transfer this decision asks of the other device is open before it can arrive.
    if (policy == SyncPolicy::merge) {
        session.exchange = Session::Transfer::open;
        session.merge.start(session.peerAnswersMerge);
    }
    if (policy == SyncPolicy::remoteWins)
        session.overwrite = Session::Transfer::open;
    session.syncAgreed = policy != SyncPolicy::none;
    PolicyMessage message;
    message.policy = syncPolicyName(policy);
    message.fromDevice = in_.identity.deviceName;
    const QPointer<SyncEngine> self(this);
    auto sending = connection->send(SyncWireMessage(message).toJson());
    co_await std::move(sending);
    if (!self || disposed_)
        co_return;
    switch (policy) {
    case SyncPolicy::none:
        _emit(PeerSyncState::synced(deviceId, pausedText()));
        break;
    case SyncPolicy::merge: {
        auto merging = _runP2PMerge(deviceId, connection);
        co_await std::move(merging);
        break;
    }
    case SyncPolicy::localWins: {
        auto overwriting = _overwritePeer(deviceId, connection);
        co_await std::move(overwriting);
        break;
    }
    case SyncPolicy::remoteWins:
        // The other device sends its database to replace ours.
        break;
    }
}

QCoro::Task<void> SyncEngine::_runP2PMerge(QString deviceId, Connection connection)
{
    if (stepClocks_.contains(deviceId))
        SyncStepTimer::note("negotiate", stepClocks_.take(deviceId).elapsed());
    const QPointer<SyncEngine> self(this);
    auto backing = _backupBeforeSync();
    co_await std::move(backing);
    if (!self || disposed_)
        co_return;
    try {
        KillerFileMessage killer;
        killer.data = in_.deletionLog->current().toJsonText();
        auto sending = connection->send(SyncWireMessage(killer).toJson());
        co_await std::move(sending);
    } catch (...) {
        // The peer merges without our deletions this time; they travel with the next sync.
    }
    if (!self || disposed_)
        co_return;
    try {
        std::optional<SyncStepTimer> step(std::in_place, "snapshot copy");
        auto exporting = _pipeline->exportLocalSnapshot(QStringLiteral("exchange"));
        const std::shared_ptr<TemporaryDatabaseFile> snapshot = co_await std::move(exporting);
        if (!self || disposed_)
            co_return;
        step.emplace("send");
        const WorkGuard going(
            *this, &SyncEngine::sending_, PeerTransport::transferKey(deviceId, *connection));
        // The copy stays mapped, and on disk, until the last chunk went out.
        auto sending = _transport->sendSnapshotExchange(connection, snapshot->mapped());
        co_await std::move(sending);
    } catch (...) {
        if (Session* failed = self ? _existingSession(deviceId, connection) : nullptr)
            failed->merge.fail();
        if (self) {
            _emit(PeerSyncState::failed(
                deviceId, QStringLiteral("提交本机快照失败：") + errorText(std::current_exception())));
            _endOwnFailedSync(deviceId, connection);
        }
        co_return;
    }
    if (!self || disposed_)
        co_return;
    // Closed meanwhile: the close said what became of the merge.
    Session* session = _existingSession(deviceId, connection);
    if (!session)
        co_return;
    if (const std::optional<std::uint64_t> wait = session->merge.sent()) {
        timeouts_(confirmationDeadline, [self, deviceId, at = connection.get(), serial = *wait] {
            if (!self || self->disposed_ || self->_newerSyncUnderWay(deviceId, at))
                return;
            Session* waiting = self->_existingSession(deviceId, at);
            if (!waiting)
                return;
            if (const std::optional<PeerSyncState> expired = waiting->merge.expire(deviceId, serial)) {
                waiting->failed = true;
                self->_emit(*expired);
            }
        });
    }
    _advanceMerge(deviceId, connection);
}

QCoro::Task<void> SyncEngine::_overwritePeer(QString deviceId, Connection connection)
{
    Session* session = _existingSession(deviceId, connection);
    // The connection closed while the decision went out; the close said so.
    if (!session)
        co_return;
    // From here on the other device's "bye" is its answer to this overwrite.
    session->confirmation.start();
    const QPointer<SyncEngine> self(this);
    auto backing = _backupBeforeSync();
    co_await std::move(backing);
    if (!self || disposed_)
        co_return;
    auto sending = _sendOverwriteSnapshot(deviceId, connection);
    const bool sent = co_await std::move(sending);
    if (!self || disposed_)
        co_return;
    if (sent) {
        _awaitConfirmation(deviceId, connection);
    } else if (Session* failed = _existingSession(deviceId, connection)) {
        // The sending failure is the outcome, said already.
        failed->confirmation.end();
    }
}

void SyncEngine::_awaitConfirmation(const QString& deviceId, const Connection& connection)
{
    Session* session = _existingSession(deviceId, connection);
    // Closed while the data went out: the close said the sync did not finish.
    if (!session)
        return;
    const std::optional<std::uint64_t> wait = session->confirmation.sent();
    // The other device gave up on it while it went out, and that was said.
    if (!wait)
        return;
    // Until the answer: whose data stands is not known yet. A sync of the device on a newer
    // connection is what its row shows by now: this older wait goes on unsaid.
    if (latestConnection_.value(deviceId, nullptr) == connection.get())
        _emit(PeerSyncState::exchanging(deviceId, awaitingConfirmationText()));
    const QPointer<SyncEngine> self(this);
    timeouts_(confirmationDeadline, [self, deviceId, at = connection.get(), serial = *wait] {
        // The device settled since (a sync on another connection said how it went): the end of
        // an older wait is no news about it then; its answer, should it still come, is.
        if (!self || self->disposed_ || self->lastStatus_.value(deviceId) != PeerSyncStatus::exchanging)
            return;
        // A sync on a newer connection is what is under way: the older wait goes on unsaid, and
        // its answer, should it come once that sync settled, tells how the overwrite went.
        if (self->_newerSyncUnderWay(deviceId, at))
            return;
        Session* waiting = self->_existingSession(deviceId, at);
        if (!waiting || !waiting->confirmation.expire(serial))
            return;
        waiting->failed = true;
        self->_emit(PeerSyncState::failed(deviceId, unconfirmedText()));
    });
}

void SyncEngine::_onBye(
    const QString& deviceId, const Connection& connection, const std::optional<QString>& error)
{
    Session* session = _existingSession(deviceId, connection);
    if (session && session->confirmation.isSending()) {
        const bool late = session->confirmation.state() == OverwriteConfirmation::State::expired;
        // Throws the refusal of an answer that is not due.
        const std::optional<QString> failure = session->confirmation.take(error);
        // The end of its wait was said, or a sync of the device on a newer connection is under
        // way: that sync is not this answer's to report over (it would read as settled, and its
        // own end would go unsaid).
        if ((late && lastStatus_.value(deviceId) == PeerSyncStatus::exchanging)
            || _newerSyncUnderWay(deviceId, connection.get()))
            return;
        if (failure) {
            session->failed = true;
            _emit(PeerSyncState::failed(deviceId, overwriteFailedPrefix() + *failure));
        } else {
            _emit(PeerSyncState::synced(deviceId, overwroteText()));
        }
        return;
    }
    // An outcome of an overwrite this side never sent on the connection.
    if (error)
        refuse(OverwriteConfirmation::unaskedText());
    // The end of a peer's sync says nothing about how this side's part went: a failure stays a
    // failure.
    if (!session || !session->failed)
        _finishSync(deviceId);
}

QCoro::Task<bool> SyncEngine::_sendOverwriteSnapshot(QString deviceId, Connection connection)
{
    const QPointer<SyncEngine> self(this);
    try {
        auto exporting = _pipeline->exportLocalSnapshot(QStringLiteral("overwrite"));
        const std::shared_ptr<TemporaryDatabaseFile> snapshot = co_await std::move(exporting);
        if (!self || disposed_)
            co_return false;
        // Our deletion log goes first, in the message a merge sends it in, and the other device
        // keeps it with our data. An older version stores it as for a merge that never comes and
        // drops it when the connection closes.
        KillerFileMessage killer;
        killer.data = in_.deletionLog->current().toJsonText();
        auto sendingLog = connection->send(SyncWireMessage(killer).toJson());
        co_await std::move(sendingLog);
        if (!self || disposed_)
            co_return false;
        const WorkGuard going(
            *this, &SyncEngine::sending_, PeerTransport::transferKey(deviceId, *connection));
        // The copy stays mapped, and on disk, until the last chunk went out.
        auto sending = _transport->sendOverwriteSnapshot(connection, snapshot->mapped());
        co_await std::move(sending);
        co_return true;
    } catch (...) {
        if (self) {
            _emit(PeerSyncState::failed(
                deviceId, QStringLiteral("发送整库覆盖快照失败：") + errorText(std::current_exception())));
            _endOwnFailedSync(deviceId, connection);
        }
    }
    co_return false;
}

void SyncEngine::_endOwnFailedSync(const QString& deviceId, const Connection& connection)
{
    _markFailed(deviceId, connection);
    // The other device waits for the data this side could not send, and still hears the
    // channel's heartbeats: it would wait for ever. Closing the channel is the word for it that
    // every build of this program reads ("disconnected, not finished"), and it frees that device
    // for the next sync; a message of our own making would be refused by an older one.
    if (disposed_ || !connection || connection->isDisposed())
        return;
    const bool latest = latestConnection_.value(deviceId, nullptr) == connection.get();
    connection->dispose();
    // This side's end was said above; this only lets go of the ended connection, unless a newer
    // one of the device runs (its sync is not this one's to end).
    if (latest && !disposed_)
        _onClosed(deviceId);
}

std::shared_ptr<TemporaryDatabaseFile> SyncEngine::_takeChunk(Session::Transfer& transfer,
    ChunkedBytesReceiver& receiver, const QString& transferKey, const QString& chunk, bool last,
    const char* kind)
{
    if (transfer != Session::Transfer::open)
        refuse(QStringLiteral("未约定的数据传输（%1）").arg(QLatin1String(kind)));
    std::shared_ptr<TemporaryDatabaseFile> file;
    try {
        file = receiver.append(transferKey, chunk, last);
    } catch (...) {
        // A dropped run stays open until its last chunk, which the receiver discards quietly.
        if (last)
            transfer = Session::Transfer::done;
        throw;
    }
    if (last)
        transfer = Session::Transfer::done;
    return file;
}

QCoro::Task<void> SyncEngine::_onSnapshotChunk(
    QString deviceId, Connection connection, QString chunk, bool last)
{
    Session& session = _session(deviceId, connection);
    if (!session.receiving.isValid())
        session.receiving.start();
    std::shared_ptr<TemporaryDatabaseFile> file = _takeChunk(session.exchange, _transport->exchangeReceiver(),
        PeerTransport::transferKey(deviceId, *connection), chunk, last, "snapshot_exchange");
    if (!file)
        co_return;
    SyncStepTimer::note("receive", session.receiving.elapsed());
    const std::optional<QString> peerLog = pendingKiller_.contains(deviceId)
        ? std::optional<QString>(pendingKiller_.take(deviceId))
        : std::nullopt;
    const QPointer<SyncEngine> self(this);
    std::optional<PeerSyncState> state;
    std::optional<QString> error;
    try {
        const WorkGuard putting(*this, &SyncEngine::applying_, deviceId);
        // The other device would otherwise only read that its data waits to be merged here.
        auto tellSettings = [self, deviceId, connection] {
            if (self)
                self->_tellAsking(deviceId, connection, QStringLiteral("settings"), SyncPolicy::localWins);
        };
        auto applying = _pipeline->applySnapshotExchange(std::move(file), peerLog, tellSettings);
        const MergeReport report = co_await std::move(applying);
        if (!self)
            co_return;
        state = PeerSyncState::ofMerge(deviceId, report);
        error = state->error;
    } catch (...) {
        if (!self)
            co_return;
        error = QStringLiteral("对端快照落地失败：") + errorText(std::current_exception());
        state = PeerSyncState::failed(deviceId, *error);
    }
    // The sender hears how its snapshot fared here, whatever became of ours.
    _answerMerge(deviceId, connection, error);
    Session* live = _existingSession(deviceId, connection);
    if (!live) {
        // The channel ended while the snapshot was merged here: said now, with what the other
        // device confirmed before it went.
        if (!closedMerges_.contains(deviceId)) {
            // The close, or this side's own failure before it, said what became of the sync: only
            // a failure of the merge here is news, and never over a newer sync's row.
            if (error && !_newerSyncUnderWay(deviceId, connection.get()))
                _emit(*state);
            co_return;
        }
        MergeConfirmation merge = closedMerges_.take(deviceId);
        if (error) {
            _emit(*state);
            co_return;
        }
        merge.mergedHere(*state);
        const std::optional<PeerSyncState> outcome = merge.advance(deviceId);
        if (outcome && outcome->isSettled())
            _emit(*outcome);
        else
            _emit(PeerSyncState::failed(deviceId, merge.closedText().value_or(disconnectedText())));
        co_return;
    }
    if (error) {
        live->failed = true;
        live->merge.fail();
        _emit(*state);
        _askAfterError(deviceId, *error);
        co_return;
    }
    live->merge.mergedHere(*state);
    _advanceMerge(deviceId, connection);
}

void SyncEngine::_answerMerge(
    const QString& deviceId, const Connection& connection, std::optional<QString> error)
{
    Session* session = _existingSession(deviceId, connection);
    // An earlier build would fail its sync on a kind it does not know; a closed connection
    // carries nothing more.
    if (disposed_ || !session || !session->peerAnswersMerge || session->mergeAnswered
        || connection->isDisposed())
        return;
    session->mergeAnswered = true;
    MergedMessage answer;
    if (error)
        answer.error = outside_text::cut(*error, outside_text::kMessageLength);
    auto sending = connection->send(SyncWireMessage(answer).toJson());
    Q_UNUSED(sending);
}

void SyncEngine::_onMerged(
    const QString& deviceId, const Connection& connection, const std::optional<QString>& error)
{
    Session* session = _existingSession(deviceId, connection);
    if (!session)
        refuse(MergeConfirmation::unaskedText());
    // Throws the refusal of a word no merge asked for.
    session->merge.take(error);
    _advanceMerge(deviceId, connection);
}

void SyncEngine::_advanceMerge(const QString& deviceId, const Connection& connection)
{
    Session* session = _existingSession(deviceId, connection);
    if (!session)
        return;
    std::optional<PeerSyncState> news = session->merge.advance(deviceId);
    if (!news)
        return;
    // Our half is done while the other device's user is still asked about the settings: the
    // row keeps saying that, until its word (or the close) ends the wait.
    if (session->peerSettingsWait && news->status == PeerSyncStatus::exchanging)
        news = PeerSyncState::exchanging(deviceId, *session->peerSettingsWait);
    if (news->status == PeerSyncStatus::failed)
        session->failed = true;
    // A sync of the device on a newer connection is what its row shows by now.
    if (_newerSyncUnderWay(deviceId, connection.get()))
        return;
    _emit(*news);
}

void SyncEngine::_tellAsking(
    const QString& deviceId, const Connection& connection, const QString& question, SyncPolicy fallback)
{
    const Session* asked = _existingSession(deviceId, connection);
    if (disposed_ || !asked || !asked->peerHearsAsking || connection->isDisposed())
        return;
    AskingMessage asking;
    asking.question = question;
    asking.fromDevice = in_.identity.deviceName;
    asking.seconds
        = int(std::chrono::duration_cast<std::chrono::seconds>(SyncPolicyGate::kAnswerTimeout).count());
    asking.fallback = syncPolicyName(fallback);
    auto telling = connection->send(SyncWireMessage(asking).toJson());
    Q_UNUSED(telling);
}

void SyncEngine::_onAsking(const QString& deviceId, const Connection& connection, const AskingMessage& asking)
{
    // The decider asks its user how to sync only before it decided; either side asks about
    // differing conversation settings only while a merge runs. A notice of a question this build
    // does not know, or out of its turn, says nothing true, and is dropped (it changes no data).
    Session* session = _existingSession(deviceId, connection);
    const bool settings = asking.question == QLatin1String("settings");
    const bool policy = asking.question == QLatin1String("policy");
    const bool inTurn = settings ? session && session->merge.awaitsPeer()
        : policy ? session && !_negotiator->isDecisionMaker(deviceId) && !session->decisionTaken
                 : false;
    if (!inTurn) {
        qDebug().noquote() << "Question notice from" << deviceId << "ignored: out of its turn";
        return;
    }
    const QString text = peer_question_texts::waiting(asking);
    if (settings)
        session->peerSettingsWait = text;
    else
        session->peerAsking = true;
    _emit(PeerSyncState::exchanging(deviceId, text));
}

QCoro::Task<void> SyncEngine::_onOverwriteChunk(
    QString deviceId, Connection connection, QString chunk, bool last)
{
    Session& session = _session(deviceId, connection);
    // A run nobody agreed on is refused; one both sides agreed on that cannot be taken (a full
    // disk, past the size limit) is an overwrite that failed, and its sender hears why.
    const bool agreed = session.overwrite == Session::Transfer::open;
    std::shared_ptr<TemporaryDatabaseFile> file;
    try {
        file = _takeChunk(session.overwrite, _transport->overwriteReceiver(),
            PeerTransport::transferKey(deviceId, *connection), chunk, last, "overwrite");
    } catch (...) {
        if (!agreed)
            throw;
        _overwriteFailed(deviceId, connection, errorText(std::current_exception()));
        co_return;
    }
    if (!file)
        co_return;
    const std::optional<QString> senderLog = pendingKiller_.contains(deviceId)
        ? std::optional<QString>(pendingKiller_.take(deviceId))
        : std::nullopt;
    const QPointer<SyncEngine> self(this);
    try {
        std::optional<WorkGuard> putting(std::in_place, *this, &SyncEngine::applying_, deviceId);
        auto applying = _pipeline->applyOverwriteSnapshot(std::move(file), senderLog);
        co_await std::move(applying);
        putting.reset();
        if (self) {
            _answerOverwrite(deviceId, connection, std::nullopt);
            _emit(PeerSyncState::synced(deviceId, overwrittenText()));
        }
    } catch (...) {
        if (!self)
            co_return;
        _overwriteFailed(deviceId, connection, errorText(std::current_exception()));
    }
}

void SyncEngine::_overwriteFailed(const QString& deviceId, const Connection& connection, const QString& error)
{
    const QString text = overwriteFailedPrefix() + error;
    _markFailed(deviceId, connection);
    _answerOverwrite(deviceId, connection, error);
    _emit(PeerSyncState::failed(deviceId, text));
    _askAfterError(deviceId, text);
}

void SyncEngine::_answerOverwrite(
    const QString& deviceId, const Connection& connection, std::optional<QString> error)
{
    Session* session = _existingSession(deviceId, connection);
    // A connection that closed meanwhile carries nothing more; its sender heard the close.
    if (disposed_ || !session || session->overwriteAnswered)
        return;
    session->overwriteAnswered = true;
    ByeMessage answer;
    // No longer than the sender reads of it.
    if (error)
        answer.error = outside_text::cut(*error, outside_text::kMessageLength);
    auto sending = connection->send(SyncWireMessage(answer).toJson());
    Q_UNUSED(sending);
}

bool SyncEngine::_isRowRecordMessage(const SyncWireMessage& message)
{
    return message.is<SettingsMessage>() || message.is<ConversationsMessage>()
        || message.is<SummariesMessage>() || message.is<ViewsMessage>() || message.is<MemoriesMessage>()
        || message.is<DeltaMessage>();
}

SyncEngine::Session* SyncEngine::_existingSession(const QString& deviceId, const Connection& connection)
{
    return _existingSession(deviceId, connection.get());
}

SyncEngine::Session* SyncEngine::_existingSession(
    const QString& deviceId, const peer_rtc::DataConnection* connection)
{
    // Looked up, never made: a message cannot open a session of its own.
    const auto device = sessions_.find(deviceId);
    if (device == sessions_.end())
        return nullptr;
    const auto found = device->find(connection);
    return found != device->end() ? &*found : nullptr;
}

void SyncEngine::_markFailed(const QString& deviceId, const Connection& connection)
{
    // Looked up again: the connection may have closed while the merge waited.
    if (Session* session = _existingSession(deviceId, connection))
        session->failed = true;
}

SyncEngine::Session* SyncEngine::_agreedSession(const QString& deviceId, const Connection& connection)
{
    Session* session = _existingSession(deviceId, connection);
    return session && session->syncAgreed ? session : nullptr;
}

QCoro::Task<void> SyncEngine::_onSharedBackup(
    QString deviceId, Connection connection, QString fromDevice, QString fileName, QString data)
{
    // Only inside a sync agreed on this connection; and one sync brings at most the quota's
    // worth, so a peer cannot keep the folder churning on one connection.
    Session* session = _agreedSession(deviceId, connection);
    if (!session || session->sharedBackups >= BackupService::sharedQuotaFiles) {
        qDebug().noquote() << "Shared backup from" << deviceId
                           << "ignored: no agreed sync, or its share used up";
        co_return;
    }
    ++session->sharedBackups;
    auto receiving
        = _pipeline->receiveSharedBackup(std::move(fromDevice), std::move(fileName), std::move(data));
    co_await std::move(receiving);
}

void SyncEngine::_finishSync(const QString& deviceId)
{
    _emit(PeerSyncState::synced(deviceId, upToDateText()));
}
