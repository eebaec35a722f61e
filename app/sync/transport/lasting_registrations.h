#pragma once

#include "core/local_identity.h"
#include "sync/transport/peer_transport_options.h"
#include "sync/transport/registration_route.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class RetiredPeers;

namespace peer_rtc {
class Peer;
} // namespace peer_rtc

// This device's registrations that outlive a sync: where its paired devices meet it. It is met
// at "MW-MEET-<meeting id>", a random id only devices which proved the pair secret ever hear
// (MeetingBook); at "MW-<device id>" only while a paired device has not yet moved to meeting
// ids; and, for each paired device not yet told of a move, at a rendezvous only the two can work
// out, where the other looks for it when its meeting id leads nowhere.
//
// A meeting id the server says someone else holds is given up for a new one (at once at most
// once per idTakenRetryDelay, since only the server says so). A registration the
// server lost comes back by itself (its Peer registers again under the same id); one that
// cannot come back is retired (open channels go on), and so is one still trying when it is
// asked for, which then registers anew. A refusal as taken right after a lost connection may be
// the server still holding our own: tried again once its alive time-out has passed.
//
// A registration that is lost, or that could not reach the server, is tried again for as long as
// this object runs, on the retry schedule of the options (quick at first, then every few
// minutes): one pending try at a time, on the scheduler's timer, which goes with this object.
// Nothing waits for it; stop() ends it, and a try already under way then does nothing more.
class LastingRegistrations : public QObject {
    Q_OBJECT
public:
    using Route = RegistrationRoute;

    // How long a dial through one of them waits for its connection.
    static constexpr int kConnectionTimeoutMs = 12'000;

    struct Hooks {
        // Whether device sync is allowed right now.
        std::function<bool()> connectionAllowed;
        // The pair secret kept for the device; empty when none is.
        std::function<QByteArray(QString deviceId)> pairSecret;
        // Listens to a Peer just made for the route, registered at `peerId`.
        std::function<void(peer_rtc::Peer& peer, QString peerId, Route route)> listen;
        // Every device with a dialled connection that needed the route hears the text.
        std::function<void(Route route, QString text)> report;
    };

    LastingRegistrations(QString deviceId, PeerTransportOptions options, TimeoutScheduler scheduler,
        RetiredPeers& retired, Hooks hooks, QObject* parent = nullptr);
    ~LastingRegistrations() override;

    // Every registration this device is met at (registering now what is missing): the meeting
    // id, each rendezvous still needed, and the old form while a paired device needs it (the
    // only one without a meeting book). False when one of them is not confirmed.
    QCoro::Task<bool> ensureAll();
    // The meeting id and the rendezvous only: the old form is left as it is.
    QCoro::Task<bool> ensureMeeting();
    // Whether the old form is still open for some paired device (always without a meeting book).
    QCoro::Task<bool> oldFormWanted();
    // Leaves "MW-<device id>" once no paired device needs it; open channels go on.
    void leaveOldForm();
    // Leaves the rendezvous kept for the device; a channel opened through it goes on.
    void leaveRendezvous(const QString& deviceId);

Q_SIGNALS:
    // A registration that was under way has its outcome.
    void attemptEnded();

public:
    // The Peer registered (or registering) at `peerId`, or null.
    peer_rtc::Peer* peerAt(const QString& peerId);
    // Whether the registration this device is met at by its paired devices is confirmed.
    bool hasOwn();
    // Whether a confirmed registration is held right now (at the meeting id when there is a
    // meeting book), and none is still being set up or coming back after it was lost.
    bool hasPeer() const;
    // Whether this device is registered at "MW-<device id>" right now.
    bool hasOldFormPeer() const;

    // This device's meeting id as read before, or read now (drawing one when none is kept);
    // false when none could be kept.
    QCoro::Task<bool> haveOwnMeetingId();
    const QString& ownMeetingId() const { return ownMeetingId_; }

    // Why the last registration failed, in the words shown to the user; empty when none did
    // since clearFailure().
    const QString& failure() const { return failure_; }
    void clearFailure() { failure_.clear(); }

    // A registration is lost and waits for its next try: that try now (the network is back), at
    // most once per first quick pause of the schedule. Nothing when none waits.
    void retryNow();
    // A try of a lost registration is waiting for its turn.
    bool retryPending() const { return retryPending_; }

    // Nothing more is registered, retried or heard from the Peers...
    void stop();
    // ...and every Peer is let go.
    void releaseAll();

private:
    struct Registration {
        std::unique_ptr<peer_rtc::Peer> peer;
        // The peer id registered.
        QString peerId;
        bool opening = false;
        // The registration under way was begun by a try of this object's own.
        bool openedInBackground = false;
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
    std::vector<Registration*> all();
    // `background`: a try of this object's own (a lost registration's retry), not a sync's. A
    // sync that meets such a try under way waits for its word rather than failing beside it; a
    // try that meets any registration under way is refused, as a sync meeting a sync's is.
    QCoro::Task<bool> ensureRoute(Route route, bool background = false);
    QCoro::Task<bool> ensureEvery(bool background);
    // The meeting id was refused as someone else's: a new one, then the registration again.
    QCoro::Task<bool> moveMeeting(Route route, bool background);
    // Registers where each device not yet told of a move looks for this one; leaves the rest.
    QCoro::Task<void> ensureRendezvous(bool background = false);
    // Reads this device's meeting id from the book (drawing one when none is kept) into
    // ownMeetingId_; false when none could be kept.
    QCoro::Task<bool> drawOwnMeetingId();
    void onPeerDisconnected(peer_rtc::Peer* peer);
    // A confirmed registration trying to come back was refused as taken.
    void onTakenAway(peer_rtc::Peer* peer);
    void scheduleIdTakenRetry(Route route);
    // Why a registration failed; a sync's own also goes to the devices that needed it.
    void fail(Route route, const QString& text, bool background);
    // The registrations are wanted and one could not be held: every one of them again once the
    // schedule's next pause has passed (nothing when a try already waits).
    void scheduleRetry();
    // The registration this device is met at was just confirmed: when it still holds after the
    // schedule's steady time, its next loss starts the schedule over.
    void watchSteady();

    QString deviceId_;
    PeerTransportOptions options_;
    TimeoutScheduler scheduler_;
    RetiredPeers& retired_;
    Hooks hooks_;
    Registration legacy_;
    Registration meeting_;
    // Per paired device not yet told of this device's move, the rendezvous registration.
    std::map<QString, Registration> rendezvous_;
    QString failure_;
    // A new meeting id is being registered after the old one was refused.
    bool movingMeeting_ = false;
    // This device's meeting id, once the book gave it.
    QString ownMeetingId_;
    bool stopped_ = false;
    // Since the last time a meeting id taken in the gap was given up for a new one at once.
    QElapsedTimer lastMoveAtOnce_;
    // The next try of the retry schedule (0: the first after a loss), whether one is waiting, and
    // which one: a try that was taken early or let go finds the count moved on.
    int retryStep_ = 0;
    bool retryPending_ = false;
    quint64 retryGeneration_ = 0;
    // Counts the confirmations and losses of the registration this device is met at: a steady
    // watch counts only while nothing happened to it since.
    quint64 heldGeneration_ = 0;
    // Since the last try taken early.
    QElapsedTimer lastRetryNow_;
    // Subscriptions to the Peers' own ends and errors.
    std::vector<QMetaObject::Connection> subscriptions_;
};
