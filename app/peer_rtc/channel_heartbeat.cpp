#include "peer_rtc/channel_heartbeat.h"

namespace peer_rtc {

ChannelHeartbeat::ChannelHeartbeat(
    std::chrono::milliseconds interval, std::chrono::milliseconds silenceLimit, QObject* parent)
    : QObject(parent)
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

void ChannelHeartbeat::frameArrived(bool heartbeat)
{
    held_ = held_ || heartbeat;
    sinceLastFrame_.restart();
}

void ChannelHeartbeat::tick()
{
    if (held_ && sinceLastFrame_.isValid()
        && std::chrono::milliseconds(sinceLastFrame_.elapsed()) >= silenceLimit_) {
        stop();
        Q_EMIT silent();
        return;
    }
    Q_EMIT beat();
}

} // namespace peer_rtc
