/*
 * Carries whole messages over one RtcDataChannel. Outgoing ones are split into frames and queued
 * by enqueue(), and pump() hands them to the channel while it is open and its buffer is not too
 * full; heartbeats take the same queue. Incoming frames feed the heartbeat first and then go out
 * as signals. A close, the channel's destruction or a silent peer all lead to end(), after which
 * ended_ stops both directions for good.
 */
#include "peer_rtc/message_channel.h"

#include "base/signal_wait.h"
#include "peer_rtc/channel_frames.h"

namespace peer_rtc {

MessageChannel::MessageChannel(RtcDataChannel* channel, const RtcSettings& settings, QObject* parent)
    : QObject(parent)
    , channel_(channel)
    , heartbeat_(settings.heartbeatInterval, settings.silenceLimit)
{
    // Draining to this mark is what restarts pump() after it stopped at highWaterBytes.
    channel->setBufferedAmountLowThreshold(lowWaterBytes);
    connect(channel, &RtcDataChannel::stateChanged, this, &MessageChannel::onState);
    connect(channel, &RtcDataChannel::textMessage, this, &MessageChannel::onText);
    connect(channel, &RtcDataChannel::binaryMessage, this, &MessageChannel::onBinary);
    connect(channel, &RtcDataChannel::bufferedAmountLow, this, &MessageChannel::pump);
    // The channel going away with its peer connection ends this one too.
    connect(channel, &QObject::destroyed, this, &MessageChannel::end);
    connect(
        &heartbeat_, &ChannelHeartbeat::beat, this, [this] { enqueue(ChannelFrames::heartbeat(), nullptr); });
    connect(&heartbeat_, &ChannelHeartbeat::silent, this, &MessageChannel::end);
}

MessageChannel::~MessageChannel()
{
    // Writers still waiting complete rather than wait for ever.
    shutdown();
}

void MessageChannel::begin()
{
    if (channel_ && channel_->state() != RtcDataChannel::State::Connecting)
        onState(channel_->state());
}

void MessageChannel::onState(RtcDataChannel::State state)
{
    if (ended_)
        return;
    switch (state) {
    case RtcDataChannel::State::Open:
        if (open_)
            return;
        // Set before opened() goes out, so that a slot calling write() there has its frames sent
        // at once, not left queued.
        open_ = true;
        heartbeat_.start();
        Q_EMIT opened();
        earlyBytes_ = 0;
        // Early frames follow opened(), in arrival order; a slot may end the channel midway, which
        // drops the rest.
        for (const QByteArray& early : std::exchange(early_, {})) {
            if (ended_)
                return;
            Q_EMIT message(early);
        }
        pump();
        break;
    case RtcDataChannel::State::Closed:
        end();
        break;
    case RtcDataChannel::State::Connecting:
    case RtcDataChannel::State::Closing:
        break;
    }
}

void MessageChannel::onText(const QByteArray& frame)
{
    if (ended_)
        return;
    const ChannelFrames::Kind kind = ChannelFrames::kindOf(frame);
    heartbeat_.frameArrived();
    if (kind == ChannelFrames::Kind::Heartbeat)
        return;
    if (open_) {
        Q_EMIT message(frame);
        return;
    }
    // Only what the other end sent in the moment before the open state is reported.
    if (frame.size() > kMaxEarlyBytes - earlyBytes_)
        return;
    // A frame larger than the room left was dropped above: with 200 KiB held, one of 60 KiB is
    // lost but a later one of 56 KiB still fits.
    earlyBytes_ += frame.size();
    early_.append(frame);
}

void MessageChannel::onBinary(const QByteArray& bytes)
{
    if (ended_)
        return;
    heartbeat_.frameArrived();
    Q_EMIT binary(bytes);
}

bool MessageChannel::heardLately() const
{
    return !ended_ && open_ && !heartbeat_.missedBeats();
}

void MessageChannel::end()
{
    if (ended_)
        return;
    // Sets ended_ before closed() goes out, so a second cause, such as destruction after a close,
    // reports nothing.
    shutdown();
    Q_EMIT closed();
}

void MessageChannel::shutdown()
{
    ended_ = true;
    heartbeat_.stop();
    early_.clear();
    earlyBytes_ = 0;
    for (Pending& pending : std::exchange(queue_, {})) {
        if (pending.sent)
            pending.sent->finishLater({ .error = QStringLiteral("The channel closed") });
    }
}

QCoro::Task<void> MessageChannel::write(QByteArray message)
{
    if (ended_)
        co_return;
    if (message.size() > FragmentJoiner::maxProvenJoinedBytes) {
        Q_EMIT error(QStringLiteral("A message of %1 bytes is longer than a data channel carries (%2 bytes)")
                         .arg(message.size())
                         .arg(FragmentJoiner::maxProvenJoinedBytes));
        co_return;
    }
    // Shared by the queue entry and this coroutine, so it outlives whichever goes first.
    auto sent = std::make_shared<RtcOperation>();
    enqueue(message, sent);
    // Only the operation is touched after this: the channel may be gone by then.
    if (!sent->isFinished()) {
        auto finishing = signalWait(sent.get(), &RtcOperation::finished);
        co_await std::move(finishing);
    }
}

void MessageChannel::enqueue(const QByteArray& message, std::shared_ptr<RtcOperation> sent)
{
    const quint32 id = nextMessageId_++;
    queue_.push_back({ ChannelFrames::split(message, id, RtcDataChannel::maxMessageBytes), std::move(sent) });
    pump();
}

void MessageChannel::pump()
{
    // Completions resume writers later on the event loop, so nothing re-enters here; the guard
    // covers a buffered-amount report arriving while frames go out.
    if (pumping_)
        return;
    pumping_ = true;
    // The mark is tested between messages, not frames: with exactly 2 MiB buffered the next
    // message still goes out whole, so the buffer can pass the mark by that message's length.
    while (!ended_ && open_ && channel_ && !queue_.empty() && channel_->bufferedAmount() <= highWaterBytes) {
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        for (const QByteArray& frame : next.frames)
            channel_->sendText(frame);
        // Reports that the channel was handed the frames, not that the peer received them.
        if (next.sent)
            next.sent->finishLater({});
    }
    pumping_ = false;
}

} // namespace peer_rtc
