#pragma once

#include "base/inbound_queue.h"
#include "core/local_identity.h"
#include "sync/meeting_book.h"
#include "sync/transport/admission_counter.h"
#include "sync/transport/challenge_targets.h"
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"
#include "sync/transport/dial_proof.h"
#include "sync/transport/dial_request_gate.h"
#include "sync/transport/one_use_registration.h"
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
// only the device whose id sorts first dial, proves on every new channel that the other end
// holds the pair secret before the engine hears of it, turns each received message into a
// SyncWireMessage and sends snapshots as runs of base64 chunks. A connection's partial
// transfers go with that connection and nothing else.
//
// Before any offer, answer or candidate (they reveal addresses) goes to a peer id, whoever
// holds it proves the pair secret for this sync: the device that wants a sync challenges the
// other through the signalling server and both prove themselves (DialProof); then the dialler
// dials exactly the registration that answered, and the other answers only that offer. A
// device that will not sync now says so in its answer; one that nobody holds is reported as
// soon as the server gives up on it. The challenge goes to every id the other device may be at
// (ChallengeTargets), some perhaps someone else's by now, so it goes out from a registration of
// this sync's own (OneUseRegistration), never from one that outlives the sync.
//
// A device is reached at "MW-MEET-<meeting id>", a random id that only devices which proved the
// pair secret ever hear (MeetingBook). The old form "MW-<device id>" is registered and dialled
// only for a paired device that has not yet moved to meeting ids, which it does over the first
// proven channel. A meeting id the server says someone else holds is given up for a new one;
// the paired devices learn it at their next proven exchange, and until then this device also
// listens at a rendezvous id only the two can work out, where the other looks for it when its
// meeting id leads nowhere.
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

    PeerTransport(
        LocalIdentity identity, Callbacks callbacks, Options options = {}, QObject* parent = nullptr);
    ~PeerTransport() override;

    const LocalIdentity& identity() const { return identity_; }
    // The device-sync consent, as the engine's callback reports it.
    bool isConnectionAllowed() const;

    // This device is registered on the signalling server (registering now when it is not): at
    // its meeting id (a new one when the server says someone else holds it), at the rendezvous
    // of each device not yet told of a move, and at its device id while a paired device has not
    // moved. False without consent, while another registration is under way, and when the
    // server did not confirm; then every device with a dialled connection that needed it hears
    // why (registrationFailure()).
    QCoro::Task<bool> ensurePeer();
    // Registers if needed; dials the device when it proved itself a moment ago and this
    // device's id sorts strictly first, else challenges it (which leads to a dial from either
    // side). True when a connection or a report will come; false after the report, or without
    // consent.
    QCoro::Task<bool> dialIfInitiator(QString deviceId);
    // Subscribes the connection's events once per connection object.
    void bindConnection(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection);

    // "MW-<id>" -> "<id>". Any other peer id names no device: none (also for "MW-" alone).
    static std::optional<QString> deviceIdFromPeer(const QString& peerId);
    // The peer id this device looks for the device at: its meeting id once it told us, else the
    // old form.
    QString peerIdFor(const QString& deviceId) const;
    // The peer id of the registration the device's current sync challenges from, while it is
    // held; empty otherwise.
    QString oneUsePeerId(const QString& deviceId) const;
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
    // The other device answered, proven, that it does not sync now.
    static QString remotePausedText();
    // The server said nobody holds the peer ids the device may be at.
    static QString offlineText();
    // Whoever holds them did not prove the pair secret in time: nothing was sent to it.
    static QString noProofText();
    // The server says someone else holds this device's id, even after a move to a new one, or
    // holds its old form, which cannot move.
    static QString idTakenText();
    // The server still holds this device's registration from before its signalling connection
    // was lost; it lets go after its alive time-out.
    static QString idStillHeldText();

Q_SIGNALS:
    // A connection was turned away without a word to the engine: an offer from a registration
    // that did not just prove the pair secret through the server (named by the device its peer
    // id is known as, else carried as it is), no consent, a device that is not paired or that
    // used up its admissions, or a channel whose other end did not prove the pair secret in time.
    void refused(QString deviceId);
    // Among those: the other end answered with a proof that does not match the pair secret
    // kept here (or none is kept): one of the two devices no longer holds this pairing.
    // Emitted before refused().
    void authenticationFailed(QString deviceId);

private:
    struct Binding;
    // Which of this device's registrations: "MW-<device id>", "MW-MEET-<meeting id>", or the
    // rendezvous kept for one paired device.
    struct Route {
        enum Kind { legacy, meeting, rendezvous };
        Kind kind = meeting;
        QString deviceId;
        bool operator==(const Route&) const = default;
    };
    struct Registration {
        std::unique_ptr<peer_rtc::Peer> peer;
        // The peer id registered.
        QString peerId;
        bool opening = false;
        bool retryPending = false;
        // The signalling connection went without this device leaving: the server may still hold
        // the registration until its alive time-out, so a refusal as taken may be our own.
        bool mayStillHold = false;
        // This registration is being left on purpose.
        bool leaving = false;
        // The server, asked to take this registration back under its own token, said someone
        // else holds the id: it is lost to them, not still ours.
        bool takenAway = false;
    };

    Registration& registration(const Route& route);
    // The registration, when it exists, whose peer id is `peerId`.
    Registration* registrationAt(const QString& peerId);
    QCoro::Task<bool> ensureRoute(Route route);
    // The meeting id was refused as someone else's: a new one, then the registration again.
    QCoro::Task<bool> moveMeeting(Route route);
    // Registers where each device not yet told of a move looks for this one; leaves the rest.
    QCoro::Task<void> ensureRendezvous();
    void leaveRendezvous(const QString& deviceId);
    // The registration this device is met at by its paired devices.
    Registration* ownRegistration();
    // The Peer registered (or registering) at `peerId`: a lasting one or a sync's own.
    peer_rtc::Peer* peerAt(const QString& peerId);
    // Listens to one of this device's Peers registered at `peerId`, through `context`; a
    // sync's own registration (no route) hears no dial request.
    void listenTo(peer_rtc::Peer& peer, const QString& peerId, std::optional<Route> route, QObject* context);
    // Registers the device's sync at a fresh id of its own (the one before is left): null when
    // the server did not confirm it.
    QCoro::Task<OneUseRegistration*> openOneUse(QString deviceId);
    // Leaves the device's sync registration; channels opened through it go on.
    void closeOneUse(const QString& deviceId);
    // The same, when the connection bound under `key` came through it: its sync failed.
    void closeOneUseOf(const Binding& binding);
    // Peers left behind are kept only while a channel of theirs is still open.
    void pruneRetired();
    void onProven(const QString& deviceId, const DialProof::Meeting& meeting);
    void onNotProven(const QString& deviceId, DialProof::Outcome outcome);
    void onNote(
        const QString& at, const QString& remotePeerId, const Json& payload, std::optional<Route> route);
    // Dials the device at the registration that proved itself, from the one it answered.
    void dialMeeting(const QString& deviceId, const DialProof::Meeting& meeting);
    void notReached(const QString& deviceId, const QString& text);
    // Whether the old form is still open for some paired device (always without a meeting
    // book).
    QCoro::Task<bool> oldFormWanted();
    // Leaves "MW-<device id>" once no paired device needs it; open channels go on.
    void leaveOldForm();
    MeetingRecord meetingRecordOf(const QString& deviceId) const;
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

    // The device a peer id names as far as this device knows, else the peer id itself.
    QString nameOf(const QString& peerId) const;
    // The gate of this device's own Peers: an offer is answered only from a registration whose
    // holder proved the pair secret for this sync a moment ago, of a paired device with an
    // admission left in its window.
    QCoro::Task<bool> admitOffer(QString at, QString peerId);
    // Frames from `remote` to this device's registration at `at` keep a place of their own in
    // its sender budgets: a proven device's offer and candidates, or the answer to a challenge.
    void keepPlaceFor(const QString& at, const QString& remote);
    // Whether this device is the one of the two that dials.
    bool isDialler(const QString& deviceId) const;
    // A dial request from the server: heard only from a paired device this one dials, on the
    // route it may reach us by, and as far as the gate lets it.
    void onDialRequest(const QString& remotePeerId, const Json& payload, Route route);
    void acceptIncoming(std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
    // bindConnection, for a connection through this device's registration at `at`.
    void bindThrough(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
    QCoro::Task<void> acceptIncomingTask(std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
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
    // A confirmed registration trying to come back was refused as taken.
    void onTakenAway(peer_rtc::Peer* peer);
    // Every device with a dialled connection that needed that route hears the text.
    void reportToDialled(Route route, const QString& text);
    void scheduleIdTakenRetry(Route route);
    // Why the last registration failed, in the words shown to the user.
    QString registrationFailure() const { return registrationFailure_; }
    const TimeoutScheduler& scheduler() const { return scheduler_; }

    LocalIdentity identity_;
    Callbacks callbacks_;
    Options options_;
    TimeoutScheduler scheduler_;
    ChunkedPayloadSender sender_;
    Registration legacy_;
    Registration meeting_;
    // Per paired device not yet told of this device's move, the rendezvous registration.
    std::map<QString, Registration> rendezvous_;
    std::unique_ptr<DialProof> proof_;
    // Offers let in by a proof, until their connection comes: by registration and source.
    QHash<QPair<QString, QString>, QString> admitted_;
    // Where each paired device is challenged.
    ChallengeTargets targets_;
    // Per paired device, the registration its current sync challenges from.
    std::map<QString, std::unique_ptr<OneUseRegistration>> oneUse_;
    QString registrationFailure_;
    // A new meeting id is being registered after the old one was refused.
    bool movingMeeting_ = false;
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
    // Offers of each device let in within the admission window; a further one is turned away
    // before anything of it is built.
    AdmissionCounter admissions_;
    DialRequestGate dialRequests_;
    // Every bound connection by its key, while it lasts.
    QHash<QString, std::shared_ptr<Binding>> bindings_;
    // Per device, the key of the connection that proved itself last: the one its transfers run
    // on. An older connection of the device may close long after (its end is noticed late), and
    // must then leave the current one's transfers and session alone.
    QHash<QString, QString> currentKeys_;
    ChunkedBytesReceiver exchangeReceiver_;
    ChunkedBytesReceiver overwriteReceiver_;
};
