#pragma once

#include "core/local_identity.h"
#include "sync/merge_confirmation.h"
#include "sync/overwrite_confirmation.h"
#include "sync/paired_device.h"
#include "sync/peer_sync_state.h"
#include "sync/snapshot_sync_pipeline.h"
#include "sync/sync_policy.h"
#include "sync/timeout_scheduler.h"
#include "sync/transport/peer_transport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BackupService;
class CompactionViewStore;
class ConversationStore;
class DbLock;
class DbSnapshotAdapter;
class ImportantMemoryStore;
class KillerFileStore;
class MessageStore;
class PairedDeviceStore;
class SharedPreferences;
class SyncPolicyGate;
class SyncPolicyNegotiator;
class SyncQueueScheduler;
class SyncWireMessage;
struct AskingMessage;
class TemporaryDatabaseFile;

namespace peer_rtc {
class DataConnection;
}

// Runs peer-to-peer sync with every paired device, one device at a time: registers this device
// on the signalling server, connects (only the device whose id sorts first dials), agrees on a
// policy, then merges both databases, lets one side's data replace the other's, or does nothing.
// Everything it learns about a device is reported as a PeerSyncState; nothing reaches the caller
// of start or syncNow as an exception.
//
// Each connection runs one session: the decider answers only the first offer, a decision is
// taken only from the decider and only once, and a snapshot is accepted only when the decision
// asked for it, once. A message out of its turn is refused and nothing of it is applied. Rows a
// peer sends besides the snapshots (settings, conversations, summaries, views, memories, message
// deltas) are never written: only a merge, which ends with the deletion log's replay, writes a
// peer's rows. A backup file is taken only once a sync was agreed on the connection. A sync
// whose merge reported an error is reported failed.
//
// An overwrite ends when its receiver says how it went: the receiver answers with "bye", bare
// once the data is in place, with its error when it is not, and the sender reports just that
// (OverwriteConfirmation). A receiver that never answers (an earlier build, one gone quiet)
// leaves the outcome unknown after confirmationDeadline, and a connection closed once all of it
// went out at once (the receiver puts in place what it received whatever becomes of the
// connection); the sender never claims the other device's data was replaced without its word.
// An answer after the deadline still tells how it went, unless another sync of the device is
// under way by then; while a sync of the device on a newer connection is under way, neither the
// deadline nor the answer of a wait on an older one says anything over it.
//
// Every wait on the other device ends: its channel is closed once nothing at all came from it
// for the silence bound, counted from the moment the channel opened, and a sync or an overwrite
// cut off that way fails, says so and leaves the device free. A sync of the device that starts,
// or the device's own request to be dialled, while the sync under way hears nothing from it (its
// heartbeats missed) ends that one first; a request that comes while that sync is still heard
// from, or while its data is being put in place here, is answered once that sync is over, for
// as long as the device waits for the dial.
class SyncEngine : public QObject {
    Q_OBJECT
public:
    static QString timeoutText() { return QStringLiteral("对方无响应（可能离线或网络不通）"); }
    static QString noConsentText()
    {
        return QStringLiteral("尚未授权跨设备同步，请先在「隐私与数据」中开启设备同步授权");
    }
    static QString disconnectedText() { return QStringLiteral("连接已断开，同步未完成"); }
    // Something answered under the device's peer id, but not with this pairing's secret over
    // this very channel: anyone can register an offline device's id, and a relay in between
    // fails the same way. Re-pairing cannot help against that (the device id stays), so the
    // pairing is kept and only this sync ends.
    static QString pairingCheckFailedText()
    {
        return QStringLiteral("对方身份校验未通过（可能不是你的设备），本次同步已停止");
    }
    static QString pausedText() { return QStringLiteral("同步已暂停（不同步）"); }
    static QString upToDateText() { return QStringLiteral("已是最新，没有需要同步的内容"); }
    static QString overwrittenText() { return QStringLiteral("已用对端数据整库覆盖本机"); }
    // The other side of an overwrite: this device's data now stands on the peer, as it said.
    static QString overwroteText() { return QStringLiteral("已用本机数据整库覆盖对端"); }
    // An overwrite failed on the device that was to take it; the same words on both devices.
    static QString overwriteFailedPrefix() { return QStringLiteral("整库覆盖失败："); }
    // All of this device's data went out; the other device is putting it in place.
    static QString awaitingConfirmationText() { return QStringLiteral("已发送本机数据，等待对端完成覆盖"); }
    static QString unconfirmedText()
    {
        return QStringLiteral("对端未确认整库覆盖（可能已离线或版本较旧），结果未知，请在对端查看");
    }
    // How long the receiver of an overwrite has, once all of it went out, to say how it went:
    // enough for its safety backup and the restore of a database at the transfer limit on a slow
    // disk, and for the database lock to come free first.
    static constexpr std::chrono::minutes confirmationDeadline { 10 };

    struct Inputs {
        std::shared_ptr<MessageStore> messages;
        std::shared_ptr<ConversationStore> conversations;
        std::shared_ptr<CompactionViewStore> views;
        std::shared_ptr<ImportantMemoryStore> memories;
        std::shared_ptr<PairedDeviceStore> pairedDevices;
        LocalIdentity identity;
        std::shared_ptr<SharedPreferences> prefs;
        std::shared_ptr<BackupService> backups;
        KillerFileStore* deletionLog = nullptr;
        std::shared_ptr<DbLock> lock;
        std::shared_ptr<const DbSnapshotAdapter> snapshots;
        std::shared_ptr<SyncPolicyGate> gate;
        // The default sync behaviour now, and how a new one is stored.
        std::function<SyncPolicy()> defaultPolicy;
        std::function<QCoro::Task<void>(SyncPolicy)> saveDefault;
        // The device-sync consent.
        std::function<bool()> connectionAllowed;
        // False while the cloud path is the sync mode: the engine then neither starts nor serves.
        std::function<bool()> peerToPeerMode;
        // A backup before data leaves or replaces the database; failures are ignored.
        std::function<QCoro::Task<void>()> beforeSyncBackup;
        SnapshotSyncPipeline::MergeSnapshot mergeSnapshot;
        SnapshotSyncPipeline::OnDataReplaced onDataReplaced;
        // The secret shared with a paired device; empty refuses the device.
        std::function<QByteArray(QString deviceId)> pairSecret;
        PeerTransport::Options transport;
        // Connect and settle timers; the event loop's when null.
        TimeoutScheduler scheduler;
    };

    explicit SyncEngine(Inputs inputs, QObject* parent = nullptr);
    ~SyncEngine() override;

    // The automatic sync at launch: every paired device, after a backup.
    QCoro::Task<void> start();
    // A manual sync of every paired device. Each device's step dials afresh (or asks the device
    // to) unless a sync with it is under way, which is left to finish. Nothing when it started;
    // otherwise why it did not, in the words shown to the user. Asked while a run goes on (its
    // backup being taken, devices queued or being worked on), it joins that run: a second press
    // takes no second backup and syncs no device twice.
    QCoro::Task<std::optional<QString>> syncNow();
    // A run started by start(), syncNow() or a device's dial request has not ended yet.
    bool isSyncing() const;
    // This device stays where its paired devices find it: registered on the signalling server
    // (now, when it is not) while peer-to-peer sync is the mode, consent is given and a device is
    // paired; also while sync is paused, when it answers each of them that it is. Starts no sync.
    QCoro::Task<void> stayReachable();
    // The network is back: a registration lost meanwhile is tried again now.
    void networkReturned();
    // Leaves the signalling server and ends the reports.
    QCoro::Task<void> dispose();

    // The default behaviour is not to sync.
    bool paused() const;
    // Why a sync asked for now would not start (the cloud route, no consent, paused), or
    // nothing.
    std::optional<QString> refusal() const;
    bool isDisposed() const { return disposed_; }

    PeerTransport& transport() { return *_transport; }
    SyncQueueScheduler& scheduler() { return *_scheduler; }

Q_SIGNALS:
    // One report about one device; reports made while nobody listens are lost.
    void statusReported(PeerSyncState state);
    // No report comes any more.
    void statusesClosed();

private:
    // What one connection has agreed so far and which transfers it still accepts.
    struct Session {
        bool offerAnswered = false;
        bool decisionTaken = false;
        enum class Transfer { refused, open, done };
        Transfer exchange = Transfer::refused;
        Transfer overwrite = Transfer::refused;
        // A sync (not "none") was agreed on this connection: only then are a peer's records
        // taken, and only as many backup files as their quota holds.
        bool syncAgreed = false;
        int sharedBackups = 0;
        // This side's part of the sync failed (its merge reported an error).
        bool failed = false;
        // The overwrite this side sends, and the other device's answer to it.
        OverwriteConfirmation confirmation;
        // This side, the receiver of an overwrite, has answered the sender.
        bool overwriteAnswered = false;
        // The other device's offer came, and what it named that it reads: "merged" (it answers
        // the merge of our snapshot) and "asking" (it hears that our user is being asked).
        bool offerSeen = false;
        bool peerAnswersMerge = false;
        bool peerHearsAsking = false;
        // The merge agreed on the connection: both halves, and what was said of them.
        MergeConfirmation merge;
        // This side, the receiver of a merge's snapshot, has answered the sender.
        bool mergeAnswered = false;
        // The other device said it asks its user how to sync: the decision's arrival is news.
        bool peerAsking = false;
        // The other device said it asks its user about differing conversation settings: what
        // this side's row says until that device's word on the merge.
        std::optional<QString> peerSettingsWait;
        // Since the first chunk of the exchange arrived.
        QElapsedTimer receiving;
    };
    using Connection = std::shared_ptr<peer_rtc::DataConnection>;
    using DeviceCounts = QHash<QString, int>;
    // Counts a piece of work under its key in one of the engine's counts (a snapshot going out on
    // a connection, a received one being put in place for a device) for as long as it runs.
    class WorkGuard {
    public:
        WorkGuard(SyncEngine& engine, DeviceCounts SyncEngine::*counts, QString key);
        ~WorkGuard();
        WorkGuard(const WorkGuard&) = delete;
        WorkGuard& operator=(const WorkGuard&) = delete;

    private:
        QPointer<SyncEngine> engine_;
        DeviceCounts SyncEngine::*counts_;
        QString key_;
    };
    // How often a held dial request looks again whether it can be answered.
    static constexpr std::chrono::milliseconds heldRequestCheck { 1'000 };

    void _emit(PeerSyncState state);
    // Ends the waits of every question this engine's sync asked that is still open.
    void withdrawQuestions();
    QCoro::Task<void> _connectTo(QString deviceId);
    // The device's channel is open and its sync has not settled yet, or this device's snapshot
    // is still going out on it.
    bool _syncUnderWay(const QString& deviceId) const;
    // The sync under way with the device waits on it and hears nothing from it: its channel
    // missed the device's heartbeats, or is gone. A received snapshot being put in place here is
    // this device's own work, which ends by itself.
    bool _syncSilent(const QString& deviceId) const;
    // Gives up the device's sync under way: its connection is ended, and the sync reported cut
    // off as when the device closes it.
    void _endSilentSync(const QString& deviceId);
    // The device's sync under way runs on a connection opened after `connection`.
    bool _newerSyncUnderWay(const QString& deviceId, const peer_rtc::DataConnection* connection) const;
    // The device, which this one dials, asked to be dialled: queued like a manual sync of it.
    // `held`: asked a moment ago, while a sync of it was still heard from; that one is over now.
    QCoro::Task<void> _onDialRequested(QString deviceId, bool held = false);
    // Keeps the device's request until the sync under way with it is over or silent, for as long
    // as the device waits for the dial.
    void _holdDialRequest(const QString& deviceId);
    void _checkHeldDialRequest(const QString& deviceId);
    void _onConnectTimeout(const QString& deviceId);
    void _onAuthenticationFailed(const QString& deviceId);
    // The transport could not reach the device, or the device will not sync now: the sync it
    // waits for ends with why.
    void _onNotReached(const QString& deviceId, const QString& text);
    QCoro::Task<QStringList> _pairedDeviceIds();
    void _onError(const QString& deviceId, const QString& text);
    void _onClosed(const QString& deviceId);
    void _handleChannelOpen(const QString& deviceId, Connection connection);
    QCoro::Task<void> _handleWire(QString deviceId, Connection connection, SyncWireMessage message);
    QCoro::Task<void> _onPolicyOffer(
        QString deviceId, Connection connection, QString fromDevice, QString policy);
    QCoro::Task<void> _onPolicy(QString deviceId, Connection connection, QString fromDevice, QString policy);
    QCoro::Task<void> _onSnapshotChunk(QString deviceId, Connection connection, QString chunk, bool last);
    QCoro::Task<void> _onOverwriteChunk(QString deviceId, Connection connection, QString chunk, bool last);
    // This device, the receiver, could not put the overwrite in place: said here and to the sender.
    void _overwriteFailed(const QString& deviceId, const Connection& connection, const QString& error);
    // Tells the sender of the overwrite how it went (none: the data is in place), once.
    void _answerOverwrite(
        const QString& deviceId, const Connection& connection, std::optional<QString> error);
    // Tells the sender of the merged snapshot how its merge went here (none: merged), once, when
    // it reads the answer.
    void _answerMerge(const QString& deviceId, const Connection& connection, std::optional<QString> error);
    // The other device's word on the merge of this side's snapshot.
    void _onMerged(
        const QString& deviceId, const Connection& connection, const std::optional<QString>& error);
    // Says what is new of the connection's merge: its wait, or its outcome once both halves are in.
    void _advanceMerge(const QString& deviceId, const Connection& connection);
    // The other device, the decider, asks its user how to sync: said here, with what it waits for.
    void _onAsking(const QString& deviceId, const Connection& connection, const AskingMessage& asking);
    // Tells a peer that reads it that this side's user is being asked (`question` "policy" or
    // "settings"), and what is taken, seen from this side, when nobody answers.
    void _tellAsking(
        const QString& deviceId, const Connection& connection, const QString& question, SyncPolicy fallback);
    // The other device's "bye": the answer to this side's overwrite, or the end of its sync.
    void _onBye(const QString& deviceId, const Connection& connection, const std::optional<QString>& error);
    // All of this side's overwrite went out: waits for the answer, up to the deadline.
    void _awaitConfirmation(const QString& deviceId, const Connection& connection);
    // Records of rows a peer may send outside the snapshot exchange (settings, conversations,
    // summaries, views, memories, message deltas), which this program never sends.
    static bool _isRowRecordMessage(const SyncWireMessage& message);
    // The connection's session; null when it has none (none is made).
    Session* _existingSession(const QString& deviceId, const Connection& connection);
    Session* _existingSession(const QString& deviceId, const peer_rtc::DataConnection* connection);
    // This side's part of the connection's sync failed: a later "bye" leaves the report alone.
    void _markFailed(const QString& deviceId, const Connection& connection);
    // This side's part failed before all it owed the other device went out: the connection
    // closes, so that the other device's wait ends too.
    void _endOwnFailedSync(const QString& deviceId, const Connection& connection);
    // The connection's session when a sync was agreed on it; null otherwise (none is made).
    Session* _agreedSession(const QString& deviceId, const Connection& connection);
    QCoro::Task<void> _onSharedBackup(
        QString deviceId, Connection connection, QString fromDevice, QString fileName, QString data);
    QCoro::Task<void> _broadcastDecision(QString deviceId, Connection connection, SyncPolicy policy);
    QCoro::Task<void> _runP2PMerge(QString deviceId, Connection connection);
    // True when the whole snapshot went out; a failure is reported.
    QCoro::Task<bool> _sendOverwriteSnapshot(QString deviceId, Connection connection);
    // Joins one chunk of a transfer the session allows, kept under its connection's transfer
    // key; the whole payload's file on its last chunk.
    std::shared_ptr<TemporaryDatabaseFile> _takeChunk(Session::Transfer& transfer,
        ChunkedBytesReceiver& receiver, const QString& transferKey, const QString& chunk, bool last,
        const char* kind);
    QCoro::Task<void> _backupBeforeSync();
    // Backup, then this device's database replaces the other's.
    QCoro::Task<void> _overwritePeer(QString deviceId, Connection connection);
    // Takes the backup before a sync and queues every paired device; `afresh` first drops
    // what earlier syncs left queued, half-received or dialled. Why nothing was queued, or
    // nothing when the devices were.
    QCoro::Task<std::optional<QString>> _queuePairedDevices(bool afresh);
    void _finishSync(const QString& deviceId);
    void _askAfterError(const QString& deviceId, const QString& text);
    QCoro::Task<bool> _isPairedDevice(QString deviceId);
    bool _servesIncoming() const;
    bool _peerToPeer() const;
    Session& _session(const QString& deviceId, const Connection& connection);
    // Throws the refusal of a message that came out of its turn.
    [[noreturn]] static void refuse(const QString& reason);

    Inputs in_;
    QHash<QString, QString> pendingKiller_;
    // Per connection (its transfer key), the snapshots of this device being sent on it right
    // now...
    DeviceCounts sending_;
    // ...and per device, the snapshots received from it being put in place here.
    DeviceCounts applying_;
    // Per device, since its latest request to be dialled that waits for a sync under way.
    QHash<QString, QElapsedTimer> heldDialRequests_;
    // The last report per device, so a channel that closes mid-sync is told apart.
    QHash<QString, PeerSyncStatus> lastStatus_;
    // Per device, since its connection step began, then since its channel opened: the step
    // timings of a sync.
    QHash<QString, QElapsedTimer> stepClocks_;
    QHash<QString, QHash<const peer_rtc::DataConnection*, Session>> sessions_;
    // Per device, the merge whose channel ended while the other device's snapshot was being
    // merged here: its outcome is said once that merge is over.
    QHash<QString, MergeConfirmation> closedMerges_;
    // Per device, the connection whose channel opened last, until the device's channel closes.
    QHash<QString, const peer_rtc::DataConnection*> latestConnection_;
    // The same connection, to hear whether it still carries anything.
    QHash<QString, std::weak_ptr<peer_rtc::DataConnection>> latestHeld_;
    std::unique_ptr<SyncPolicyNegotiator> _negotiator;
    std::unique_ptr<SnapshotSyncPipeline> _pipeline;
    std::unique_ptr<PeerTransport> _transport;
    std::unique_ptr<SyncQueueScheduler> _scheduler;
    // The deadlines of overwrites awaiting their answer.
    TimeoutScheduler timeouts_;
    bool disposed_ = false;
    // Runs of _queuePairedDevices between their start and their queueing.
    int queuing_ = 0;
};
