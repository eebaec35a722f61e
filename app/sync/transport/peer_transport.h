#pragma once

#include "core/local_identity.h"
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
#include <vector>

class SecretStore;

namespace peer_rtc {
class DataConnection;
class Peer;
} // namespace peer_rtc

// The sync engine's link layer. Registers this device on the signalling server on demand under
// "MW-" + its device id, lets only the device whose id sorts first dial, proves on every new
// channel that the other end holds the pair secret before the engine hears of it, turns each
// received message into a SyncWireMessage and sends snapshots as runs of base64 chunks.
//
// A lost signalling connection drops the registration (open channels go on) so that the next
// ensurePeer registers anew.
class PeerTransport : public QObject {
    Q_OBJECT
public:
    using Callbacks = PeerTransportCallbacks;
    using Options = PeerTransportOptions;

    static constexpr int kConnectionTimeoutMs = 12'000;
    // Connections of one device that have not proved themselves yet, at most, at once; a
    // further one is turned away before anything of it is built.
    static constexpr int kMaxUnauthenticatedPerDevice = 2;

    PeerTransport(
        LocalIdentity identity, Callbacks callbacks, Options options = {}, QObject* parent = nullptr);
    ~PeerTransport() override;

    const LocalIdentity& identity() const { return identity_; }
    // The device-sync consent, as the engine's callback reports it.
    bool isConnectionAllowed() const;

    // This device is registered on the signalling server (registering now when it is not).
    // False without consent, while another registration is under way, and when the server did
    // not confirm within the registration time-out; in that last case every device with a
    // dialled connection hears "无法连接配对服务器（<host>）".
    QCoro::Task<bool> ensurePeer();
    // Registers if needed; dials the device when this device's id sorts strictly first. True
    // when a connection will come (dialled here or expected from the other side).
    QCoro::Task<bool> dialIfInitiator(QString deviceId);
    // Subscribes the connection's events once per connection object.
    void bindConnection(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection);

    // "MW-<id>" -> "<id>"; any other peer id is the device id as it is.
    static QString deviceIdFromPeer(const QString& peerId);

    // Sends the bytes as a chunked "snapshot_exchange" or "overwrite" transfer.
    QCoro::Task<void> sendSnapshotExchange(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes);
    QCoro::Task<void> sendOverwriteSnapshot(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes);

    // The receivers the engine joins received chunks in, one per transfer kind.
    ChunkedBytesReceiver& exchangeReceiver() { return exchangeReceiver_; }
    ChunkedBytesReceiver& overwriteReceiver() { return overwriteReceiver_; }
    // Drops the device's partial transfers in both receivers.
    void cleanupBuffersFor(const QString& deviceId);

    // The connection this device dialled to the device, or null.
    std::shared_ptr<peer_rtc::DataConnection> dialledConnection(const QString& deviceId) const;
    // Forgets and disposes the dialled connection to the device (a manual sync starts afresh).
    void dropDialledConnection(const QString& deviceId);
    // Whether a confirmed registration is held right now.
    bool hasPeer() const { return peer_ != nullptr && !opening_; }

    // Ends everything: receivers, subscriptions, dialled connections and the registration.
    QCoro::Task<void> dispose();

    // The engine's pairSecret callback over the secret store (the pair secret kept as base64).
    static std::function<QByteArray(QString)> pairSecretFrom(std::shared_ptr<SecretStore> secrets);

    static QString unreachableText(const QString& host);
    static QString signalingErrorPrefix();
    static QString parseFailedPrefix();

Q_SIGNALS:
    // A connection was turned away without a word to the engine: no consent, a device that is
    // not paired, or a channel whose other end did not prove the pair secret in time.
    void refused(QString deviceId);
    // Among those: the other end answered with a proof that does not match the pair secret
    // kept here (or none is kept): one of the two devices no longer holds this pairing.
    // Emitted before refused().
    void authenticationFailed(QString deviceId);

private:
    struct Binding;

    // The gate of this device's own Peer: an offer is answered only for a paired device with
    // room for one more unauthenticated connection.
    QCoro::Task<bool> admitOffer(QString peerId);
    int unauthenticatedCount(const QString& deviceId) const;
    void acceptIncoming(std::shared_ptr<peer_rtc::DataConnection> connection);
    QCoro::Task<void> acceptIncomingTask(std::shared_ptr<peer_rtc::DataConnection> connection);
    void onOpened(const QString& key);
    void onData(const QString& key, const Json& value);
    void onClosedEvent(const QString& key);
    void reportOpening(const QString& key);
    // `proofRefused`: the proof came and was wrong (or there is no secret to check it with),
    // rather than not coming in time.
    void failAuthentication(const QString& key, bool proofRefused);
    // Reads one message of an authenticated connection and hands it to the engine.
    void handleWire(const QString& key, const Json& value);
    QCoro::Task<void> applyWire(
        QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message);
    QCoro::Task<void> sendChunked(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes, bool overwrite);
    void onPeerDisconnected(peer_rtc::Peer* peer);
    void retirePeer();
    void reportToDialled(const QString& text);
    void scheduleIdTakenRetry();
    const TimeoutScheduler& scheduler() const { return scheduler_; }

    LocalIdentity identity_;
    Callbacks callbacks_;
    Options options_;
    TimeoutScheduler scheduler_;
    ChunkedPayloadSender sender_;
    std::unique_ptr<peer_rtc::Peer> peer_;
    // Peers whose signalling connection ended; kept (not disposed) so that channels opened
    // through them go on.
    std::vector<std::unique_ptr<peer_rtc::Peer>> retiredPeers_;
    bool opening_ = false;
    bool disposed_ = false;
    bool retryPending_ = false;
    std::map<QString, std::shared_ptr<peer_rtc::DataConnection>> connections_;
    std::vector<QMetaObject::Connection> subscriptions_;
    QSet<QString> boundKeys_;
    QSet<QString> openedKeys_;
    // Per device, incoming connections whose paired check is still under way.
    QHash<QString, int> pendingAccepts_;
    QHash<QString, std::shared_ptr<Binding>> bindings_;
    // Per device, the key of the connection that proved itself last: the one its transfers run
    // on. An older connection of the device may close long after (its end is noticed late), and
    // must then leave the current one's transfers and session alone.
    QHash<QString, QString> currentKeys_;
    ChunkedBytesReceiver exchangeReceiver_;
    ChunkedBytesReceiver overwriteReceiver_;
};
