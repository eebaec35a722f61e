/*
 * Passes frames and texts between two threads through two bounded queues under one mutex. offer
 * fills the inbox that take empties, and send fills the outbox that takeOutbox empties. Each queue
 * has a woken flag, so a burst of entries asks for one wake-up instead of one per entry.
 */
#include "peer_rtc/frame_hand_off.h"

#include "base/json_top_level_string.h"

#include <algorithm>

namespace peer_rtc {

FrameHandOff::FrameHandOff(SenderBudgets::Limits senders, qsizetype maxOutboxBytes)
    : budgets_(senders)
    , maxOutboxBytes_(maxOutboxBytes)
{
}

bool FrameHandOff::offer(QByteArray text, qint64 nowMs)
{
    // Learning the sender is one pass over the frame, done before the lock is taken.
    const std::optional<QByteArray> sender = jsonTopLevelString(text, "src");
    const std::lock_guard lock(mutex_);
    const std::optional<SenderBudgets::Charge> charge = budgets_.take(sender, text.size(), nowMs);
    if (!charge) {
        ++dropped_;
        return false;
    }
    // The charge was taken from text.size() above, before the text is moved away here.
    inbox_.push_back({ std::move(text), *charge });
    // exchange returns the old flag: the first frame answers true, the following ones false until
    // take has emptied the inbox.
    return !std::exchange(windowWoken_, true);
}

void FrameHandOff::countDropped()
{
    const std::lock_guard lock(mutex_);
    ++dropped_;
}

std::vector<FrameHandOff::Frame> FrameHandOff::take(int maxFrames, qsizetype maxBytes, bool& more)
{
    std::vector<Frame> taken;
    const std::lock_guard lock(mutex_);
    qsizetype bytes = 0;
    while (!inbox_.empty() && int(taken.size()) < maxFrames) {
        const qsizetype size = inbox_.front().text.size();
        // The first frame is taken whatever its size, or one larger than maxBytes would block the
        // queue for good. With maxBytes 100 and frames of 60 and 50 bytes, the second waits, since
        // 50 is more than the 40 left.
        if (!taken.empty() && size > maxBytes - bytes)
            break;
        bytes += size;
        taken.push_back(std::move(inbox_.front()));
        inbox_.pop_front();
    }
    more = !inbox_.empty();
    // While frames remain the flag stays set and offer asks for no wake-up, so the caller has to
    // come back by itself when `more` is true.
    windowWoken_ = more;
    return taken;
}

bool FrameHandOff::hasFrames() const
{
    const std::lock_guard lock(mutex_);
    return !inbox_.empty();
}

void FrameHandOff::release(const SenderBudgets::Charge& charge)
{
    const std::lock_guard lock(mutex_);
    budgets_.release(charge);
}

void FrameHandOff::reserve(const QByteArray& sender)
{
    const std::lock_guard lock(mutex_);
    budgets_.reserve(sender);
}

bool FrameHandOff::isReserved(const QByteArray& sender) const
{
    const std::lock_guard lock(mutex_);
    return budgets_.isReserved(sender);
}

int FrameHandOff::heldSenders() const
{
    const std::lock_guard lock(mutex_);
    return budgets_.heldSenders();
}

int FrameHandOff::droppedFrames() const
{
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void FrameHandOff::clearInbox()
{
    // Declared before the lock and so destroyed after it: the frames are freed with the mutex
    // already released.
    std::deque<Frame> gone;
    const std::lock_guard lock(mutex_);
    gone.swap(inbox_);
    budgets_.clear();
    windowWoken_ = false;
}

bool FrameHandOff::send(QByteArray text, bool& wake)
{
    const std::lock_guard lock(mutex_);
    wake = false;
    // Compared with the room left, so the sum cannot overflow. With a bound of 100 and 90 bytes
    // waiting, 10 more fit and 11 do not.
    if (text.size() > maxOutboxBytes_ - outboxBytes_)
        return false;
    outboxBytes_ += text.size();
    outbox_.push_back(std::move(text));
    wake = !std::exchange(networkWoken_, true);
    return true;
}

std::vector<QByteArray> FrameHandOff::takeOutbox()
{
    std::vector<QByteArray> taken;
    const std::lock_guard lock(mutex_);
    taken.reserve(outbox_.size());
    for (QByteArray& text : outbox_)
        taken.push_back(std::move(text));
    outbox_.clear();
    // The bound covers only what waits here; texts taken by the network thread no longer count.
    outboxBytes_ = 0;
    networkWoken_ = false;
    return taken;
}

void FrameHandOff::noteUnsent(qint64 bytes)
{
    const std::lock_guard lock(mutex_);
    unsent_ = bytes;
    mostUnsent_ = std::max(mostUnsent_, bytes);
}

qint64 FrameHandOff::unsentBytes() const
{
    const std::lock_guard lock(mutex_);
    return unsent_;
}

qint64 FrameHandOff::mostUnsentBytes() const
{
    const std::lock_guard lock(mutex_);
    return mostUnsent_;
}

} // namespace peer_rtc
