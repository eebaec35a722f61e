#include "support/raw_signaling_client.h"

#include "peer_rtc/local_signaling.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/util.h"
#include "support/qt_helpers.h"

RawSignalingClient::RawSignalingClient(int port, QString id)
    : id_(std::move(id))
{
    auto options = std::make_shared<peer_rtc::PeerOptions>(localOptions(port));
    socket_ = std::make_unique<peer_rtc::Socket>(options);
    QObject::connect(socket_.get(), &peer_rtc::Socket::message, this,
        [this](const Json& frame) { frames_.append(frame); });
    socket_->start(id_, peer_rtc::Util::instance().randomToken());
}

RawSignalingClient::~RawSignalingClient()
{
    socket_->dispose();
}

bool RawSignalingClient::waitOpen(std::chrono::milliseconds limit)
{
    return waitUntil([this] { return countOf("OPEN") > 0; }, limit);
}

void RawSignalingClient::send(const Json& frame)
{
    socket_->send(frame);
}

int RawSignalingClient::countOf(const char* type) const
{
    int count = 0;
    for (const Json& frame : frames_)
        count += frame.value("type", std::string()) == type;
    return count;
}
