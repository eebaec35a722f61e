#include "peer_rtc/channel_heartbeat.h"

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
    timer_.start();
}

void ChannelHeartbeat::stop()
{
    timer_.stop();
}

void ChannelHeartbeat::frameArrived()
{
    sinceLastFrame_.restart();
}

bool ChannelHeartbeat::missedBeats() const
{
    return timer_.isActive() && sinceLastFrame_.isValid()
        && std::chrono::milliseconds(sinceLastFrame_.elapsed()) > 2 * interval_;
}

void ChannelHeartbeat::tick()
{
    if (sinceLastFrame_.isValid() && std::chrono::milliseconds(sinceLastFrame_.elapsed()) >= silenceLimit_) {
        stop();
        Q_EMIT silent();
        return;
    }
    Q_EMIT beat();
}

} // namespace peer_rtc
