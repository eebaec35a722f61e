#pragma once

#include "base/sender_budgets.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace peer_rtc {

// The one thing the signalling connection's network thread and the window share: the frames
// read and not yet taken (each charged to its sender's budget as it comes in, so that a flood is
// dropped where it is read and never reaches the window), and our own texts written and not yet
// sent. Both directions are bounded; every call takes the lock for a bounded time.
class FrameHandOff {
public:
    struct Frame {
        QByteArray text;
        SenderBudgets::Charge charge;
    };

    FrameHandOff(SenderBudgets::Limits senders, qsizetype maxOutboxBytes);

    // Network thread. A text frame read at `nowMs`: charged to the sender it names (the server
    // names the sender of what it relays; its own frames name nobody) and kept, or dropped past
    // that sender's budget. True when the window has to be woken for it.
    bool offer(QByteArray text, qint64 nowMs);
    // Network thread. A frame the reader passed over unread.
    void countDropped();

    // Window. Takes up to `maxFrames` frames and, past the first, `maxBytes` of them, in the order
    // they came; `more` tells whether any are left (when none are, the next offer wakes the
    // window again). The caller releases each frame's charge once it has read it.
    std::vector<Frame> take(int maxFrames, qsizetype maxBytes, bool& more);
    void release(const SenderBudgets::Charge& charge);
    bool hasFrames() const;
    void reserve(const QByteArray& sender);
    bool isReserved(const QByteArray& sender) const;
    int heldSenders() const;
    int droppedFrames() const;
    // Forgets every frame waiting and every sender.
    void clearInbox();

    // Window. Our own text, to be written by the network thread; false, and nothing kept, when
    // it would take what waits past its bound. `wake` is set when the network thread has to be
    // woken for it.
    bool send(QByteArray text, bool& wake);
    // Network thread. Everything waiting to be written, oldest first.
    std::vector<QByteArray> takeOutbox();

    // Network thread: what waits unsent beneath the websocket right now; the most ever seen is
    // kept for whoever wants to know the worst.
    void noteUnsent(qint64 bytes);
    qint64 unsentBytes() const;
    qint64 mostUnsentBytes() const;

private:
    mutable std::mutex mutex_;
    SenderBudgets budgets_;
    std::deque<Frame> inbox_;
    bool windowWoken_ = false;
    int dropped_ = 0;
    std::deque<QByteArray> outbox_;
    qsizetype outboxBytes_ = 0;
    qsizetype maxOutboxBytes_ = 0;
    bool networkWoken_ = false;
    qint64 unsent_ = 0;
    qint64 mostUnsent_ = 0;
};

} // namespace peer_rtc
