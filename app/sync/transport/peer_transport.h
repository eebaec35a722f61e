#pragma once

#include "base/inbound_queue.h"
#include "core/local_identity.h"
#include "sync/meeting_book.h"
#include "sync/transport/admission_counter.h"
#include "sync/transport/challenge_targets.h"
#include "sync/transport/channel_bindings.h"
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"
#include "sync/transport/dial_proof.h"
#include "sync/transport/dial_request_gate.h"
#include "sync/transport/lasting_registrations.h"
#include "sync/transport/one_use_registrations.h"
#include "sync/transport/peer_transport_callbacks.h"
#include "sync/transport/peer_transport_options.h"
#include "sync/transport/registration_route.h"
#include "sync/transport/retired_peers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class SecretStore;

namespace peer_rtc {
class DataConnection;
class Peer;
} // namespace peer_rtc

// The sync engine's link layer: the session that takes a sync from the signalling server to a
// proven channel. It lets only the device whose id sorts first dial, and sends snapshots as
// runs of base64 chunks.
//
// Before any offer, answer or candidate (they reveal addresses) goes to a peer id, whoever
// holds it proves the pair secret for this sync: the device that wants a sync challenges the
// other through the signalling server and both prove themselves (DialProof); then the dialler
// dials exactly the registration that answered, and the other answers only that offer. A
// device that will not sync now says so in its answer; one that nobody holds is reported as
// soon as the server gives up on it. The challenge goes to every id the other device may be at
// (ChallengeTargets), some perhaps someone else's by now, so it goes out from a registration of
// this sync's own (OneUseRegistrations), never from one that outlives the sync. The other
// device addresses such a registration only within that sync's exchange (its challenge in
// return, the dial that follows), hears when it is left early, and sends no candidate once the
// channel is open; the registration stays, quiet, a while after its sync is done, so that
// nothing meant for it reaches whoever takes the id next. An answer that proves nothing never
// decides what the user is told. A registration that proved itself, and one a challenge's
// answer is awaited from, keep a place of their own in the sender budgets of the registration
// they write to.
//
// Where this device is met (its meeting id, the rendezvous, the old form while a paired device
// needs it) is LastingRegistrations'; what each channel proves and carries, ChannelBindings'.
class PeerTransport : public QObject {
    Q_OBJECT
public:
    using Callbacks = PeerTransportCallbacks;
    using Options = PeerTransportOptions;

    static constexpr int kConnectionTimeoutMs = LastingRegistrations::kConnectionTimeoutMs;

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
    // why.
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
    // Every peer id a challenge to the device would go to now, in the order asked.
    QStringList challengeTargets(const QString& deviceId) const;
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
    ChunkedBytesReceiver& exchangeReceiver() { return bindings_->exchangeReceiver(); }
    ChunkedBytesReceiver& overwriteReceiver() { return bindings_->overwriteReceiver(); }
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
    // A registration the server lost waits for its next try: that try now (the network is back).
    void retryRegistrationsNow();
    // A registration the server lost waits for its next try.
    bool registrationRetryPending() const;
    // Connections bound right now: an ended connection leaves nothing behind.
    int bindingCount() const { return bindings_->count(); }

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
    // The pair secret could not be proven: none is kept here for the device, or the other end
    // of a channel whose holder had proven it through the server gave a proof of the channel
    // that does not match (emitted before refused()). An answer through the server that proves
    // nothing is never taken for this: anyone holding an id the device may be at can send one.
    void authenticationFailed(QString deviceId);

private:
    using Route = RegistrationRoute;

    // The Peer registered (or registering) at `peerId`: a lasting one or a sync's own.
    peer_rtc::Peer* peerAt(const QString& peerId);
    // Listens to one of this device's Peers registered at `peerId`, through `context`; a
    // sync's own registration (no route) hears no dial request.
    void listenTo(peer_rtc::Peer& peer, const QString& peerId, std::optional<Route> route, QObject* context);
    void onProven(const QString& deviceId, const DialProof::Meeting& meeting);
    void onNotProven(const QString& deviceId, DialProof::Outcome outcome);
    void onNote(
        const QString& at, const QString& remotePeerId, const Json& payload, std::optional<Route> route);
    // Dials the device at the registration that proved itself, from the one it answered.
    void dialMeeting(const QString& deviceId, const DialProof::Meeting& meeting);
    void notReached(const QString& deviceId, const QString& text);
    MeetingRecord meetingRecordOf(const QString& deviceId) const;
    // The paired device an offer or a connection from this peer id comes from, on that route:
    // on the old form only a device that has not told us it reaches us at our meeting id.
    std::optional<QString> deviceFor(const QString& peerId, Route route) const;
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
    QCoro::Task<void> acceptIncomingTask(std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
    QCoro::Task<void> sendChunked(
        std::shared_ptr<peer_rtc::DataConnection> connection, QByteArray bytes, bool overwrite);
    // Every device with a dialled connection that needed that route hears the text.
    void reportToDialled(Route route, const QString& text);

    LocalIdentity identity_;
    Callbacks callbacks_;
    Options options_;
    TimeoutScheduler scheduler_;
    ChunkedPayloadSender sender_;
    // Peers whose signalling connection ended; kept (not disposed) so that channels opened
    // through them go on.
    RetiredPeers retired_;
    // Where each paired device is challenged.
    ChallengeTargets targets_;
    // Offers of each device let in within the admission window; a further one is turned away
    // before anything of it is built.
    AdmissionCounter admissions_;
    DialRequestGate dialRequests_;
    std::unique_ptr<DialProof> proof_;
    // Offers let in by a proof, until their connection comes: by registration and source.
    QHash<QPair<QString, QString>, QString> admitted_;
    std::unique_ptr<LastingRegistrations> registrations_;
    std::unique_ptr<OneUseRegistrations> oneUse_;
    std::unique_ptr<ChannelBindings> bindings_;
    bool disposed_ = false;
    // The transport's subscriptions to its lasting Peers; a sync's own registration's go with it.
    std::vector<QMetaObject::Connection> subscriptions_;
};
