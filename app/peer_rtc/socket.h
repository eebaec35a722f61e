#pragma once

#include "base/inbound_queue.h"
#include "base/json.h"
#include "base/sender_budgets.h"
#include "peer_rtc/peer_options.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace peer_rtc {

class SignalingLink;

// The websocket client of one Peer: registers one id on the signalling server, keeps it alive
// with heartbeats, writes signalling messages and hands every decoded frame to its owner.
//
// The server relays anyone's frames to a registered id, so what arrives is a stranger's until
// shown otherwise. The websocket and its TLS run on a network thread of their own
// (SignalingLink). A frame longer than kMaxFrameBytes is passed over unread there and the
// websocket stays. Every other frame is first read just far enough to learn its sender (the
// "src" the server writes into what it relays) and charged to that sender's budget (kSenders),
// every frame at least the least charge whatever its length: one sender past its budget loses
// only its own frames, so a flood from one id never drops those of a paired device, and the
// server's own frames (no "src") have a budget and rate of their own, lost only to their own
// excess. A sender its owner reserved keeps its place however many strangers hold the rest.
// The window takes at most kTurnFrames frames (and kTurnBytes) in one turn of its event loop;
// a frame is parsed at once when short, on a background run when longer; frames reach the
// owner in the order they came.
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

    // What one turn of the window's event loop takes from the network thread at most: this many
    // frames, and past the first, this many bytes. Parsing them is bounded per turn as well.
    static constexpr int kTurnFrames = int(InboundQueue::kTurnTexts);
    static constexpr qsizetype kTurnBytes = kMaxFrameBytes;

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
    int droppedFrames() const;
    // Senders whose budget is held right now.
    int heldSenders() const;
    // Gives the sender named `id` (a proven one, or one whose answer is awaited) a place of its
    // own in the budgets: a table full of strangers never refuses its frames for want of room.
    void reserveSender(const QString& id);
    bool isSenderReserved(const QString& id) const;
    // Frames the window has taken from the network thread so far, whatever became of them, and
    // the most it took in one turn.
    qint64 framesTaken() const { return framesTaken_; }
    int mostFramesInOneTurn() const { return mostFramesInOneTurn_; }
    // The most that ever waited unsent beneath the websocket, as the network thread saw it at
    // each of its checks.
    qint64 mostUnsentBytes() const;
    // The clock of the senders' budgets (milliseconds, only going forward, read on the network
    // thread); a steady clock of the socket's own unless set before start.
    void setBudgetClock(std::function<qint64()> nowMs) { budgetClock_ = std::move(nowMs); }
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
    void takeFrames();
    // The connection ended: told once every frame read before the end has been handed on.
    void onLinkEnded();
    void endStreamWhenRead();
    void onStreamEnded();
    void scheduleHeartbeat();
    void sendHeartbeat();
    void closeEvents();

    std::shared_ptr<PeerOptions> options_;
    bool disconnected_ = true;
    bool eventsClosed_ = false;
    std::optional<QString> id_;
    QString baseUrl_;
    QPointer<SignalingLink> link_;
    InboundQueue* inbound_ = nullptr;
    // Takes what is left on the next turn.
    QTimer* takeTimer_ = nullptr;
    std::function<qint64()> budgetClock_;
    int droppedFrames_ = 0;
    bool streamEnding_ = false;
    qint64 framesTaken_ = 0;
    int mostFramesInOneTurn_ = 0;
    // Reserved before start: given to the link as it is made.
    QStringList reservedEarly_;
};

} // namespace peer_rtc
