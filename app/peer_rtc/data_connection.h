#pragma once

#include "base/inbound_queue.h"
#include "base/json.h"
#include "peer_rtc/base_connection.h"
#include "peer_rtc/dtls_fingerprints.h"
#include "peer_rtc/event_stream.h"
#include "peer_rtc/fragment_joiner.h"
#include "peer_rtc/ice_connection_state.h"
#include "peer_rtc/serialization_type.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace peer_rtc {

// A connection that carries one data channel of JSON messages. The WebRTC implementation
// derives from it: it starts negotiating in its own constructor (an outgoing connection when
// options() is none, else answering options()->payload), implements the transport hooks and
// reports the channel through the protected helpers below.
//
// Whatever the other end sends is parsed in arrival order and handed on in that order: a short
// message at once, a longer one on a background run. What the other end may send is set by the
// owner (setInboundLimits): as long as it has not proved who it is, a budget of bytes in flight
// and per second.
class DataConnection : public BaseConnection {
    Q_OBJECT
public:
    // Before the other end proved itself: what anyone may send (the first dialler of a shown
    // code, whoever offers to a meeting id), a message at a time and a second at a time, read
    // off the window's thread.
    static constexpr InboundLimits kUnprovenInbound { .maxTextBytes = FragmentJoiner::maxJoinedBytes,
        .maxPendingBytes = 1024 * 1024,
        .maxBytesPerSecond = 1024 * 1024 };
    // A device that proved the pair secret: a snapshot's chunks come as fast as the channel
    // carries them, and its deletion log in one message however long it grew.
    static constexpr InboundLimits kProvenInbound { .maxTextBytes = FragmentJoiner::maxProvenJoinedBytes,
        .maxPendingBytes = 64 * 1024 * 1024,
        .maxBytesPerSecond = 0 };

    ConnectionType type() const override { return ConnectionType::Data; }

    // What the other end may send from now on (kProvenInbound until set): longer messages, and
    // messages beyond the budget, are dropped unread. Also holds for messages that came in and
    // were not parsed yet.
    void setInboundLimits(InboundLimits limits);
    const InboundLimits& inboundLimits() const { return inbound_->limits(); }

    const QString& label() const { return label_; }
    bool reliable() const { return reliable_; }
    SerializationType serialization() const { return serialization_; }

    // Sends one JSON value (the program always sends an object) and completes when the channel
    // accepted it. When the connection is not open it emits "error" with
    // notOpenText() instead and sends nothing; it never throws.
    QCoro::Task<void> send(Json value);
    // The same for a value already serialized as send() serializes it (jsonDump): a caller that
    // builds its messages ahead of time hands over only the text.
    QCoro::Task<void> sendText(QByteArray jsonText);

    static QString notOpenText();

    // The DTLS certificate fingerprints of this connection's channel, for binding a proof to
    // this very channel: none before the handshake is done, when the other end's certificate is
    // not the one its description names, or without WebRTC; `why` then says which.
    virtual std::optional<DtlsFingerprints> dtlsFingerprints(QString* why = nullptr) const;

    // Whether the other end was heard from lately: the connection is open and something (a
    // message, a heartbeat) came from the other end within two of its heartbeat periods. A
    // connection that does not watch its channel's heartbeat counts as heard until it ends.
    virtual bool heardLately() const { return !isDisposed(); }

    // Stream getters: each subscription sees the events emitted after it was made.
    std::shared_ptr<EventStream<NoValue>> onOpen();
    std::shared_ptr<EventStream<Json>> onData();
    std::shared_ptr<EventStream<NoValue>> onClose();

Q_SIGNALS:
    // "open": the data channel reported the open state.
    void open();
    // "data": a text message arrived and decoded as JSON.
    void data(const Json& value);
    // "binary": a binary message arrived.
    void binary(QByteArray bytes);
    // "iceDisconnected": ICE reported disconnected (it may recover); carries the remote peer id.
    void iceDisconnected(QString peerId);
    // "iceStateChanged": after every ICE connection state change that did not dispose.
    void iceStateChanged(peer_rtc::IceConnectionState state);

protected:
    // Applies the options: connection id (or "dc_" and a random token), label (or the
    // connection id), serialization (or JSON), reliable (or false), metadata.
    DataConnection(QString peer, Peer* provider, std::optional<PeerConnectOption> options);

    // Writes one UTF-8 JSON text as a text message; completes when the channel accepted it.
    // Nothing is written when the channel is gone.
    virtual QCoro::Task<void> writeText(QByteArray utf8) = 0;

    // For the transport: the channel opened (sets the open flag, emits "open"); the channel
    // closed ("close", then dispose); a text frame of the channel (a message, decoded and
    // emitted as "data" in its turn, or a fragment of one; text that is not JSON is dropped); a
    // binary message (emitted as "binary").
    void channelOpened();
    void channelClosed();
    void receiveText(const QByteArray& frame);
    void receiveBinary(const QByteArray& bytes);

private:
    void onFragment(InboundQueue::Parsed parsed);
    void onMessage(InboundQueue::Parsed parsed);

    InboundQueue* inbound_ = nullptr;
    FragmentJoiner joiner_;
    QString label_;
    bool reliable_ = false;
    SerializationType serialization_ = SerializationType::JSON;
};

} // namespace peer_rtc
