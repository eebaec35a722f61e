#include "peer_rtc/channel_heartbeat.h"

#include <algorithm>

namespace peer_rtc {

ChannelHeartbeat::ChannelHeartbeat(
    std::chrono::milliseconds interval, std::chrono::milliseconds silenceLimit, QObject* parent)
    : QObject(parent)
    , interval_(interval)
    , silenceLimit_(silenceLimit)
{
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &ChannelHeartbeat::tick);
}

void ChannelHeartbeat::start()
{
    sinceLastFrame_.start();
    sinceTick_.start();
    stoodStillMs_ = 0;
    timer_.start();
}

void ChannelHeartbeat::stop()
{
    timer_.stop();
}

void ChannelHeartbeat::frameArrived()
{
    sinceLastFrame_.restart();
    stoodStillMs_ = 0;
}

std::chrono::milliseconds ChannelHeartbeat::silence() const
{
    return std::chrono::milliseconds(std::max<qint64>(sinceLastFrame_.elapsed() - stoodStillMs_, 0));
}

bool ChannelHeartbeat::missedBeats() const
{
    return timer_.isActive() && sinceLastFrame_.isValid() && silence() > 2 * interval_;
}

void ChannelHeartbeat::tick()
{
    // A tick this late means this thread itself stood still (a long step of its own): what the
    // peer sent meanwhile still waits to be read, so that time is not the peer's silence. Time
    // the thread runs counts in full, so a peer that is gone is still given up.
    const std::chrono::milliseconds gap(sinceTick_.restart());
    if (gap > 2 * interval_)
        stoodStillMs_ += (gap - interval_).count();
    if (sinceLastFrame_.isValid() && silence() >= silenceLimit_) {
        stop();
        Q_EMIT silent();
        return;
    }
    Q_EMIT beat();
}

} // namespace peer_rtc
