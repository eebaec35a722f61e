#pragma once

#include "peer_rtc/signaling_settings.h"
#include "sync/timeout_scheduler.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace peer_rtc {
class ConnectionFactory;
class Peer;
} // namespace peer_rtc

// This device on the signalling server for one sync with one paired device, under an id drawn
// for it alone: the id its challenge goes out from, and the other device's answer, proof and
// dial come to. A challenge goes to every id the other device may be at, some of which may be
// someone else's by now, and whoever holds one reads the challenge's source; from here that is
// an id this device leaves when the sync is done with the server and never registers again,
// so it can neither be flooded nor taken to keep this device from being met.
//
// Once its sync is done with it, it falls quiet (quiet()): it hears nothing more, tells the
// device it proved itself to, if that one is to challenge it in return, that it leaves, and stays
// registered a while longer before close(), since the server hands whatever still comes for an
// id to its next holder: the EXPIRE of a challenge that nobody took, a note sent before the
// other device heard that it leaves. ended() asks the owner to end it once `lifetime` has passed.
class OneUseRegistration : public QObject {
    Q_OBJECT
public:
    struct Options {
        peer_rtc::SignalingSettings signaling = peer_rtc::SignalingSettings::defaults();
        // Makes the WebRTC connections of its Peer.
        std::shared_ptr<peer_rtc::ConnectionFactory> connectionFactory;
        // The event loop's timer when null.
        TimeoutScheduler scheduler;
        // How long the server may take to confirm it.
        std::chrono::milliseconds registrationTimeout { 10'000 };
        // How long it is kept at most, whatever becomes of the sync.
        std::chrono::milliseconds lifetime { 40'000 };
        int connectionTimeoutMs = 12'000;
    };

    // Registers at a fresh id at once; listen to peer() before the event loop runs again.
    OneUseRegistration(QString deviceId, Options options, QObject* parent = nullptr);
    ~OneUseRegistration() override;

    // The paired device whose sync it serves.
    const QString& deviceId() const { return deviceId_; }
    // "MW-MEET-" and 128 fresh random bits: shaped like a meeting id, so that the other device
    // takes its challenge as it takes one from a meeting id.
    const QString& peerId() const { return peerId_; }
    // Its Peer, until close().
    peer_rtc::Peer* peer() const { return peer_.get(); }
    // True once the server confirmed it; false when it refused or did not answer in time (or the
    // registration was closed meanwhile).
    QCoro::Task<bool> open();
    // Confirmed, neither quiet nor closed.
    bool isOpen() const;
    // The server confirmed it at some time: only then may anything have gone out from its id,
    // or be on its way to it.
    bool wasConfirmed() const;
    // Hears nothing more (offers refused, nothing passed on to whoever listened through this
    // object) and tells those it proved itself to that it leaves; still registered until close().
    void quiet();
    bool isClosed() const { return closed_; }
    // It proved itself to `remote`, which may challenge it in return within this sync: told when
    // it falls quiet. A few at most.
    void tellWhenLeft(const QString& remote);
    // Leaves the server, silently (nothing connected through this object hears of it): the
    // Peer goes to the caller, which keeps it while a channel opened through it is open.
    // Null when closed before.
    std::unique_ptr<peer_rtc::Peer> close();

Q_SIGNALS:
    // Its lifetime has passed, or the server lost it for good: the owner closes it.
    void ended();

private:
    struct State;

    QString deviceId_;
    QString peerId_;
    Options options_;
    std::unique_ptr<peer_rtc::Peer> peer_;
    std::shared_ptr<State> state_;
    // Who hears that it leaves.
    QStringList toldWhenLeft_;
    bool quiet_ = false;
    bool closed_ = false;
};
