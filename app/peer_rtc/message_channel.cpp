#include "peer_rtc/message_channel.h"

#include "peer_rtc/channel_frames.h"

#include <QCoro/QCoroSignal>

namespace peer_rtc {

MessageChannel::MessageChannel(RtcDataChannel* channel, const RtcSettings& settings, QObject* parent)
    : QObject(parent)
    , channel_(channel)
    , heartbeat_(settings.heartbeatInterval, settings.silenceLimit)
{
    channel->setBufferedAmountLowThreshold(lowWaterBytes);
    connect(channel, &RtcDataChannel::stateChanged, this, &MessageChannel::onState);
    connect(channel, &RtcDataChannel::textMessage, this, &MessageChannel::onText);
    connect(channel, &RtcDataChannel::binaryMessage, this, &MessageChannel::onBinary);
    connect(channel, &RtcDataChannel::bufferedAmountLow, this, &MessageChannel::pump);
    // The channel going away with its peer connection ends this one too.
    connect(channel, &QObject::destroyed, this, &MessageChannel::end);
    connect(&heartbeat_, &ChannelHeartbeat::beat, this, [this] { enqueue(ChannelFrames::heartbeat()); });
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
        open_ = true;
        heartbeat_.start();
        Q_EMIT opened();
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
    heartbeat_.frameArrived(kind == ChannelFrames::Kind::Heartbeat);
    QByteArray whole;
    switch (kind) {
    case ChannelFrames::Kind::Heartbeat:
        return;
    case ChannelFrames::Kind::Fragment: {
        FragmentJoiner::Outcome outcome = joiner_.add(frame);
        if (outcome.error)
            Q_EMIT error(*outcome.error);
        if (!outcome.message)
            return;
        whole = std::move(*outcome.message);
        break;
    }
    case ChannelFrames::Kind::Message:
        whole = frame;
        break;
    }
    if (open_)
        Q_EMIT message(whole);
    else
        early_.append(whole);
}

void MessageChannel::onBinary(const QByteArray& bytes)
{
    if (ended_)
        return;
    heartbeat_.frameArrived(false);
    Q_EMIT binary(bytes);
}

void MessageChannel::end()
{
    if (ended_)
        return;
    shutdown();
    Q_EMIT closed();
}

void MessageChannel::shutdown()
{
    ended_ = true;
    heartbeat_.stop();
    queue_.clear();
    early_.clear();
    Q_EMIT progressed();
}

QCoro::Task<void> MessageChannel::write(QByteArray message)
{
    if (ended_)
        co_return;
    if (message.size() > FragmentJoiner::maxJoinedBytes) {
        Q_EMIT error(QStringLiteral("A message of %1 bytes is longer than a data channel carries (%2 bytes)")
                         .arg(message.size())
                         .arg(FragmentJoiner::maxJoinedBytes));
        co_return;
    }
    const quint64 ticket = nextTicket_;
    enqueue(std::move(message));
    QPointer<MessageChannel> self(this);
    while (self && !ended_ && sentTicket_ < ticket)
        co_await qCoro(this, &MessageChannel::progressed);
}

void MessageChannel::enqueue(QByteArray message)
{
    const quint64 ticket = nextTicket_++;
    queue_.push_back(
        { ticket, ChannelFrames::split(message, quint32(ticket), RtcDataChannel::maxMessageBytes) });
    pump();
}

void MessageChannel::pump()
{
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    bool sent = false;
    do {
        pumpAgain_ = false;
        while (
            !ended_ && open_ && channel_ && !queue_.empty() && channel_->bufferedAmount() <= highWaterBytes) {
            Pending next = std::move(queue_.front());
            queue_.pop_front();
            for (const QByteArray& frame : next.frames)
                channel_->sendText(frame);
            sentTicket_ = next.ticket;
            sent = true;
        }
        if (sent) {
            sent = false;
            // Writers that were waiting resume here and may queue more.
            Q_EMIT progressed();
        }
    } while (pumpAgain_);
    pumping_ = false;
}

} // namespace peer_rtc
