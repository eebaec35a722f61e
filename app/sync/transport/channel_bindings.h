#pragma once

#include "base/inbound_queue.h"
#include "base/json.h"
#include "sync/timeout_scheduler.h"
#include "sync/transport/channel_binding.h"
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/peer_transport_callbacks.h"
#include "sync/transport/peer_transport_options.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class AdmissionCounter;
class ChallengeTargets;
class LastingRegistrations;
class MeetingExchange;
class OneUseRegistrations;

namespace peer_rtc {
class DataConnection;
} // namespace peer_rtc

// The channels of a transport, from the moment one is bound until its events end: each proves,
// before the engine hears of it, that the other end holds the pair secret (ChannelAuthenticator,
// over the channel's own certificates); a proven one carries the engine's messages in their
// order, tells the other end where this device is met (MeetingNote) and keeps its partial
// transfers, which go with it and nothing else. A channel that does not open and prove itself
// in time is ended without a word to the engine.
class ChannelBindings : public QObject {
    Q_OBJECT
public:
    ChannelBindings(QString ownDeviceId, PeerTransportCallbacks callbacks, PeerTransportOptions options,
        TimeoutScheduler scheduler, LastingRegistrations& registrations, OneUseRegistrations& oneUse,
        ChallengeTargets& targets, AdmissionCounter& admissions, QObject* parent = nullptr);
    ~ChannelBindings() override;

    // What a connection's partial transfers are kept under: each connection has its own.
    static QString keyOf(const QString& deviceId, peer_rtc::DataConnection& connection);

    // Subscribes the connection's events once per connection object.
    void bind(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection);
    // The same, for a connection through this device's registration at `at`.
    void bindThrough(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
    // A connection this device dialled to the device through its registration at `at`.
    void bindDialled(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, QString at);
    // One value received on the bound connection under `key`.
    void receive(const QString& key, const Json& value);

    // The connection this device dialled to the device, or null.
    std::shared_ptr<peer_rtc::DataConnection> dialled(const QString& deviceId) const;
    // Forgets and disposes it.
    void dropDialled(const QString& deviceId);
    // The devices with a dialled connection.
    QStringList dialledDevices() const;

    ChunkedBytesReceiver& exchangeReceiver() { return exchangeReceiver_; }
    ChunkedBytesReceiver& overwriteReceiver() { return overwriteReceiver_; }
    // Whether a connection of the device has a transfer under way in either receiver.
    bool hasPartialTransfer(const QString& deviceId) const;
    int count() const { return int(bindings_.size()); }

    // Ends everything: receivers, subscriptions and dialled connections; nothing more is heard.
    void dispose();

Q_SIGNALS:
    // A bound connection was turned away without a word to the engine: no consent, or its
    // other end did not prove the pair secret in time.
    void refused(QString deviceId);
    // Among those: the proof came and was wrong (or there is no secret to check it with).
    // Emitted before refused().
    void authenticationFailed(QString deviceId);

private:
    void onOpened(const QString& key);
    void onClosedEvent(const QString& key);
    // An error on the connection: only a dial the server could not deliver ends anything.
    void onConnectionError(const QString& key, const QString& message);
    // The connection's events ended (disposed, or replaced by an offer with its id): its
    // binding and everything kept for it go.
    void onConnectionEnded(const QString& key);
    void dropTransfers(const QString& key);
    void reportOpening(const QString& key);
    // `proofRefused`: the proof came and was wrong, rather than not coming in time.
    void failAuthentication(const QString& key, bool proofRefused);
    // Forgets the device's dialled connection when it is this one.
    void forgetDialled(const QString& deviceId, const std::shared_ptr<peer_rtc::DataConnection>& connection);
    // Reads one message of an authenticated connection (parsed from JSON text when `fromText`)
    // and hands it to the engine.
    void handleWire(const QString& key, InboundQueue::Parsed parsed, bool fromText);
    QCoro::Task<void> applyWire(
        QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message);

    QString ownDeviceId_;
    PeerTransportCallbacks callbacks_;
    PeerTransportOptions options_;
    TimeoutScheduler scheduler_;
    OneUseRegistrations& oneUse_;
    AdmissionCounter& admissions_;
    bool disposed_ = false;
    // The connection this device dialled, per device.
    std::map<QString, std::shared_ptr<peer_rtc::DataConnection>> dialled_;
    // Every bound connection by its key, while it lasts.
    QHash<QString, std::shared_ptr<ChannelBinding>> bindings_;
    // Keys of the bound connections whose opening was reported, while they last.
    QSet<QString> openedKeys_;
    // Per device, the key of the connection that proved itself last: the one its transfers run
    // on. An older connection of the device may close long after (its end is noticed late), and
    // must then leave the current one's transfers and session alone.
    QHash<QString, QString> currentKeys_;
    ChunkedBytesReceiver exchangeReceiver_;
    ChunkedBytesReceiver overwriteReceiver_;
    // Tells and takes where the devices meet, over the proven channels.
    std::unique_ptr<MeetingExchange> meetings_;
};
