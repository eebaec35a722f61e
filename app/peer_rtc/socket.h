#pragma once

#include "base/inbound_queue.h"
#include "base/json.h"
#include "base/sender_budgets.h"
#include "peer_rtc/peer_options.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace peer_rtc {

class WebSocketClient;

// The websocket client of one Peer: registers one id on the signalling server, keeps it alive
// with heartbeats, writes signalling messages and hands every decoded frame to its owner.
//
// The server relays anyone's frames to a registered id, so what arrives is a stranger's until
// shown otherwise. A frame longer than kMaxFrameBytes is passed over unread and the websocket
// stays. Every other frame is first read just far enough to learn its sender (the "src" the
// server writes into what it relays) and charged to that sender's budget (kSenders): one
// sender past its budget loses only its own frames, so a flood from one id never drops those
// of a paired device, and the server's own frames (no "src") always pass. A sender its owner
// reserved keeps its place however many strangers hold the rest. A frame within its
// budget is parsed at once when short, on a background run when longer; frames reach the owner
// in the order they came.
class Socket : public QObject {
    Q_OBJECT
public:
    // Offers with their session descriptions are a few kilobytes, candidates a few hundred
    // bytes: a longer frame is no signalling.
    static constexpr qsizetype kMaxFrameBytes = 64 * 1024;
    // What one sender may cost: 64 KiB a second, two frames at the cap at once. A device's
    // whole signalling for a sync (its proof, offer and candidates) is a few kilobytes.
    static constexpr SenderBudgets::Limits kSenders {};
    // The queue's own bound only backs up the senders' budgets, which hold every waiting byte:
    // a sender's own part, the part they share and the server's.
    static constexpr InboundLimits kInbound { .maxTextBytes = kMaxFrameBytes,
        .maxPendingBytes = kSenders.sharedPendingBytes + kSenders.unnamedPendingBytes
            + (kSenders.maxSenders + kSenders.maxReserved + 1) * kSenders.reservedPendingBytes };

    // The server hears of this device only through what it writes: when nothing written was
    // taken for this many heartbeat periods (and at least kMinWriteStallMs), the server has
    // stopped reading, and the websocket is dropped as a lost one (its Peer registers again).
    static constexpr int kStalledHeartbeats = 3;
    static constexpr int kMinWriteStallMs = 1000;

    // Shares the options with its Peer; fills in pingInterval (5000) when it is absent.
    explicit Socket(std::shared_ptr<PeerOptions> options, QObject* parent = nullptr);
    ~Socket() override;

    // True until start opened the websocket, and again after it closed.
    bool isDisconnected() const { return disconnected_; }
    // Frames dropped unread so far: too long, or over their sender's budget.
    int droppedFrames() const { return droppedFrames_; }
    // Senders whose budget is held right now.
    int heldSenders() const { return budgets_.heldSenders(); }
    // Gives the sender named `id` (a proven one, or one whose answer is awaited) a place of its
    // own in the budgets: a table full of strangers never refuses its frames for want of room.
    void reserveSender(const QString& id) { budgets_.reserve(id.toUtf8()); }
    bool isSenderReserved(const QString& id) const { return budgets_.isReserved(id.toUtf8()); }
    const std::optional<QString>& id() const { return id_; }
    // "wss://<host>:<port><path>peerjs?key=<key>".
    const QString& baseUrl() const { return baseUrl_; }
    // The base URL followed by "&id=", "&token=" and "&version=1".
    QString connectionUrl(const QString& id, const QString& token) const;

    // Stores the id; opens the websocket unless it was opened before, and schedules the first
    // heartbeat. Returns at once, without waiting for the handshake.
    void start(QString id, QString token);
    // Writes the message as one JSON text frame. Dropped silently while disconnected; without a
    // "type" it emits "error" ("Invalid message") and writes nothing. Nothing is queued.
    void send(const Json& message);
    // Closes the websocket and the events; a second call does nothing.
    void dispose();

    static QString invalidMessageText() { return QStringLiteral("Invalid message"); }

Q_SIGNALS:
    // The websocket is up (the registration's answer is still to come).
    void connected();
    // "message": a text frame from the server that decoded to a JSON object.
    void message(const Json& map);
    // "error": send() got a message without a "type".
    void error(QString message);
    // "disconnected": the server side ended the websocket (or it never came up).
    void disconnected();
    // The socket's events ended; nothing more is emitted.
    void eventsClosed();

private:
    void onTextFrame(const QByteArray& utf8);
    void onStreamEnded();
    void scheduleHeartbeat();
    void sendHeartbeat();
    void closeEvents();

    std::shared_ptr<PeerOptions> options_;
    bool disconnected_ = true;
    bool eventsClosed_ = false;
    std::optional<QString> id_;
    QString baseUrl_;
    QPointer<WebSocketClient> socket_;
    InboundQueue* inbound_ = nullptr;
    SenderBudgets budgets_ { kSenders };
    QElapsedTimer clock_;
    int droppedFrames_ = 0;
};

} // namespace peer_rtc
