#pragma once

#include "sync/transport/one_use_registration.h"
#include "sync/transport/peer_transport_options.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class RetiredPeers;

namespace peer_rtc {
class Peer;
} // namespace peer_rtc

// Per paired device, the registration its current sync challenges from (OneUseRegistration):
// a fresh one for each sync, the one before left. It goes once the sync has its proven channel
// or failed, or at the latest when its lifetime is over: it falls quiet at once and is left once
// `oneUseLinger` has passed, by when the server has handed back to it whatever it still held for
// it (so nothing of this device's reaches the id's next holder). A channel opened through it
// goes on (RetiredPeers).
class OneUseRegistrations : public QObject {
    Q_OBJECT
public:
    // Quiet registrations kept at once, at most: a few syncs' worth of a linger, of every
    // device. Past it the oldest is left early; one the server never confirmed does not linger
    // at all (nothing went out from its id, so nothing can come back to it).
    static constexpr std::size_t kMaxLingering = 8;

    // Listens to a one-use registration's Peer, registered at `peerId`, through `context`
    // (which goes when the registration does).
    using Listen = std::function<void(peer_rtc::Peer& peer, QString peerId, QObject* context)>;

    OneUseRegistrations(PeerTransportOptions options, TimeoutScheduler scheduler, int connectionTimeoutMs,
        RetiredPeers& retired, Listen listen, QObject* parent = nullptr);
    ~OneUseRegistrations() override;

    // Registers the device's sync at a fresh id (the one before is left): null when the server
    // did not confirm it, or another took its place meanwhile.
    QCoro::Task<OneUseRegistration*> open(QString deviceId);
    // Ends the device's sync registration: quiet at once, left after the linger; channels opened
    // through it go on.
    void close(const QString& deviceId);
    // The same, when it is the one at `at`: a channel through it failed, and so did its sync.
    void closeIfAt(const QString& deviceId, const QString& at);
    // The sync registration at `at` proved itself to `remote`, which may challenge it in return:
    // told when it is left.
    void tellWhenLeft(const QString& at, const QString& remote);
    // The peer id of the device's sync registration while it is held; empty otherwise.
    QString peerIdOf(const QString& deviceId) const;
    // The Peer of the sync registration at `peerId`, or null.
    peer_rtc::Peer* peerAt(const QString& peerId) const;
    // Lets every one go at once, lingering or not; none is opened after.
    void releaseAll();

private:
    PeerTransportOptions options_;
    TimeoutScheduler scheduler_;
    int connectionTimeoutMs_;
    RetiredPeers& retired_;
    Listen listen_;
    void leave(std::unique_ptr<OneUseRegistration> seat);

    std::map<QString, std::unique_ptr<OneUseRegistration>> held_;
    // Quiet, until their linger is over.
    std::vector<std::unique_ptr<OneUseRegistration>> lingering_;
    bool stopped_ = false;
};
