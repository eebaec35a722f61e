#pragma once

#include "base/inbound_queue.h"
#include "core/local_identity.h"
#include "sync/meeting_book.h"
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"
#include "sync/transport/peer_transport_callbacks.h"
#include "sync/transport/peer_transport_options.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class SecretStore;

namespace peer_rtc {
class DataConnection;
class Peer;
} // namespace peer_rtc

// The sync engine's link layer. Registers this device on the signalling server on demand, lets
// only the device whose id sorts first dial (the other asks it to, with a request that proves
// the pair secret), proves on every new channel that the other end holds the pair secret before
// the engine hears of it, turns each received message into a SyncWireMessage and sends
// snapshots as runs of base64 chunks. A connection's partial transfers go with that connection
// and nothing else.
//
// A device is reached at "MW-MEET-<meeting id>", a random id that only devices which proved the
// pair secret ever hear (MeetingBook). A device id is no secret, so whoever knows one can take
// "MW-<device id>" and receive the offer (with its addresses) meant for it: that old form is
// registered, dialled and admitted only for a paired device that has not yet moved to meeting
// ids, which it does over the first proven channel of two builds that know them.
//
// A registration the server lost comes back by itself (its Peer registers again under the same
// id); one that cannot come back is dropped (open channels go on), and so is one still trying
// when ensurePeer is asked, which then registers anew.
class PeerTransport : public QObject {
    Q_OBJECT
public:
    using Callbacks = PeerTransportCallbacks;
    using Options = PeerTransportOptions;

    static constexpr int kConnectionTimeoutMs = 12'000;
    // Offers of one device admitted, at most, within one admission window (Options); a further
    // one is turned away before anything of it is built. An admission counts for its whole
    // window, whatever became of its connection, unless that connection proved the pair secret:
    // the device itself may connect as often as its user syncs.
    static constexpr int kMaxAdmissionsPerWindow = 2;
    // Dial requests naming one paired device read, at most, within one admission window (proven
    // or not); further ones are dropped unread. Replays of one already heard are never heard.
    static constexpr int kMaxDialRequestsPerWindow = 8;
    static constexpr int kMaxSeenDialNonces = 4096;

    PeerTransport(
        LocalIdentity identity, Callbacks callbacks, Options options = {}, QObject* parent = nullptr);
    ~PeerTransport() override;

    const LocalIdentity& identity() const { return identity_; }
    // The device-sync consent, as the engine's callback reports it.
    bool isConnectionAllowed() const;

    // This device is registered on the signalling server (registering now when it is not): at
    // its meeting id, and at its device id while a paired device has not moved. False without
    // consent, while another registration is under way, and when the server did not confirm
    // within the registration time-out; in that last case every device with a dialled
    // connection that needed it hears "无法连接配对服务器（<host>）".
    QCoro::Task<bool> ensurePeer();
    // Registers if needed; dials the device when this device's id sorts strictly first, else
    // asks it (through the signalling server) to dial this one. True when a connection will
    // come (dialled here or expected from the other side).
    QCoro::Task<bool> dialIfInitiator(QString deviceId);
    // Subscribes the connection's events once per connection object.
    void bindConnection(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection);

    // "MW-<id>" -> "<id>". Any other peer id names no device: none (also for "MW-" alone).
    static std::optional<QString> deviceIdFromPeer(const QString& peerId);
    // The peer id this device dials the device at: its meeting id's once it holds ours, else
    // the old form.
    QString peerIdFor(const QString& deviceId) const;
    // What the engine keeps a connection's partial transfers under in the receivers: each
    // connection has its own, so a newer run never joins an older one's chunks.
    static QString transferKey(const QString& deviceId, peer_rtc::DataConnection& connection);

    // Sends the bytes as a chunked "snapshot_exchange" or "overwrite" transfer.
    QCoro::Task<void> sendSnapshotExchange(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes);
    QCoro::Task<void> sendOverwriteSnapshot(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes);

    // The receivers the engine joins received chunks in, one per transfer kind, each transfer
    // under its connection's transferKey. A connection's partial transfers go when it ends (or
    // the transport does), and at no other time: a sync started meanwhile runs on another
    // connection and leaves a live one's run alone.
    ChunkedBytesReceiver& exchangeReceiver() { return exchangeReceiver_; }
    ChunkedBytesReceiver& overwriteReceiver() { return overwriteReceiver_; }
    // Whether a connection of the device has a transfer under way in either receiver.
    bool hasPartialTransfer(const QString& deviceId) const;

    // The connection this device dialled to the device, or null.
    std::shared_ptr<peer_rtc::DataConnection> dialledConnection(const QString& deviceId) const;
    // Forgets and disposes the dialled connection to the device (a manual sync starts afresh).
    void dropDialledConnection(const QString& deviceId);
    // Whether a confirmed registration is held right now (at the meeting id when there is a
    // meeting book), and none is still being set up or coming back after it was lost.
    bool hasPeer() const;
    // Whether this device is registered at "MW-<device id>" right now.
    bool hasOldFormPeer() const;
    // Connections bound right now: an ended connection leaves nothing behind.
    int bindingCount() const { return int(bindings_.size()); }

    // Ends everything: receivers, subscriptions, dialled connections and the registration.
    QCoro::Task<void> dispose();

    // The engine's pairSecret callback over the secret store (the pair secret kept as base64).
    static std::function<QByteArray(QString)> pairSecretFrom(std::shared_ptr<SecretStore> secrets);

    static QString unreachableText(const QString& host);
    static QString signalingErrorPrefix();
    static QString parseFailedPrefix();

Q_SIGNALS:
    // A connection was turned away without a word to the engine: a peer id that names no
    // device (then carried as it is), no consent, a device that is not paired or that used up
    // its admissions, or a channel whose other end did not prove the pair secret in time.
    void refused(QString deviceId);
    // Among those: the other end answered with a proof that does not match the pair secret
    // kept here (or none is kept): one of the two devices no longer holds this pairing.
    // Emitted before refused().
    void authenticationFailed(QString deviceId);

private:
    struct Binding;
    // Which of this device's two registrations: "MW-<device id>" or "MW-MEET-<meeting id>".
    enum class Route { legacy, meeting };
    struct Registration {
        std::unique_ptr<peer_rtc::Peer> peer;
        bool opening = false;
        bool retryPending = false;
    };

    Registration& registration(Route route) { return route == Route::meeting ? meeting_ : legacy_; }
    QCoro::Task<bool> ensureRoute(Route route);
    // Whether the old form is still open for some paired device (always without a meeting
    // book).
    QCoro::Task<bool> oldFormWanted();
    // Leaves "MW-<device id>" once no paired device needs it; open channels go on.
    void leaveOldForm();
    MeetingRecord meetingRecordOf(const QString& deviceId) const;
    // The registration to dial the device from: the one it knows this device by (see
    // peerIdFor), or null while that one is not confirmed.
    peer_rtc::Peer* dialFrom(const QString& deviceId) const;
    // The paired device an offer or a connection from this peer id comes from, on that route:
    // on the old form only a device that has not told us it reaches us at our meeting id.
    std::optional<QString> deviceFor(const QString& peerId, Route route) const;
    // Tells the other end of a proven channel where this device is reached, and what it holds
    // of the other's meeting id; answers until both sides know both.
    QCoro::Task<void> sendMeeting(QString key);
    // Reads this device's meeting id from the book (drawing one when none is kept) into
    // ownMeetingId_; false when none could be kept.
    QCoro::Task<bool> drawOwnMeetingId();
    // ownMeetingId_ as read before, or read now when it was not.
    QCoro::Task<bool> haveOwnMeetingId();
    QCoro::Task<void> takeMeeting(QString key, Json message);

    // The gate of this device's own Peers: an offer is answered only for a paired device with
    // an admission left in its window.
    QCoro::Task<bool> admitOffer(QString peerId, Route route);
    // Whether this device is the one of the two that dials.
    bool isDialler(const QString& deviceId) const;
    // Asks the device, which dials, to dial this one now.
    void requestDial(const QString& deviceId);
    // A dial request from the server: heard only from a paired device this one dials, on the
    // route it may reach us by, proving the pair secret, fresh, not heard before and within the
    // device's share of the window.
    void onDialRequest(const QString& remotePeerId, const Json& payload, Route route);
    void countDialRequest(const QString& deviceId);
    void countAdmission(const QString& deviceId);
    // An incoming connection of the device proved itself: the oldest admission still counted
    // was its own (or one of an earlier offer that never did), and is given back.
    void returnAdmission(const QString& deviceId);
    void acceptIncoming(std::shared_ptr<peer_rtc::DataConnection> connection, Route route);
    QCoro::Task<void> acceptIncomingTask(std::shared_ptr<peer_rtc::DataConnection> connection, Route route);
    void onOpened(const QString& key);
    void onData(const QString& key, const Json& value);
    void onClosedEvent(const QString& key);
    // An error on the connection: only a dial the server could not deliver ends anything.
    void onConnectionError(const QString& key, const QString& message);
    // The connection's events ended (disposed, or replaced by an offer with its id): its
    // binding and everything kept for it go.
    void onConnectionEnded(const QString& key);
    void dropTransfers(const QString& key);
    void reportOpening(const QString& key);
    // `proofRefused`: the proof came and was wrong (or there is no secret to check it with),
    // rather than not coming in time.
    void failAuthentication(const QString& key, bool proofRefused);
    // Reads one message of an authenticated connection (parsed from JSON text when `fromText`)
    // and hands it to the engine.
    void handleWire(const QString& key, InboundQueue::Parsed parsed, bool fromText);
    QCoro::Task<void> applyWire(
        QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message);
    QCoro::Task<void> sendChunked(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes, bool overwrite);
    void onPeerDisconnected(peer_rtc::Peer* peer);
    // Every device with a dialled connection that needed that route hears the text.
    void reportToDialled(Route route, const QString& text);
    void scheduleIdTakenRetry(Route route);
    const TimeoutScheduler& scheduler() const { return scheduler_; }

    LocalIdentity identity_;
    Callbacks callbacks_;
    Options options_;
    TimeoutScheduler scheduler_;
    ChunkedPayloadSender sender_;
    Registration legacy_;
    Registration meeting_;
    // This device's meeting id, once the book gave it.
    QString ownMeetingId_;
    // Peers whose signalling connection ended; kept (not disposed) so that channels opened
    // through them go on.
    std::vector<std::unique_ptr<peer_rtc::Peer>> retiredPeers_;
    bool disposed_ = false;
    std::map<QString, std::shared_ptr<peer_rtc::DataConnection>> connections_;
    // The transport's subscriptions to its Peers; those to a connection are its binding's.
    std::vector<QMetaObject::Connection> subscriptions_;
    // Keys of the bound connections whose opening was reported, while they last.
    QSet<QString> openedKeys_;
    // Per device, the admissions counted now, oldest first, each by a number of its own.
    QHash<QString, QList<quint64>> admissions_;
    // Per paired device, the dial requests read in the current window.
    QHash<QString, int> dialRequests_;
    // Nonces of the dial requests heard, until their freshness ran out.
    QHash<QByteArray, qint64> seenDialNonces_;
    quint64 nextAdmission_ = 0;
    // Every bound connection by its key, while it lasts.
    QHash<QString, std::shared_ptr<Binding>> bindings_;
    // Per device, the key of the connection that proved itself last: the one its transfers run
    // on. An older connection of the device may close long after (its end is noticed late), and
    // must then leave the current one's transfers and session alone.
    QHash<QString, QString> currentKeys_;
    ChunkedBytesReceiver exchangeReceiver_;
    ChunkedBytesReceiver overwriteReceiver_;
};
