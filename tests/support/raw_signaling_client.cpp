/*
 * Keeps a bare signalling socket open under one id and records the frames it delivers. The
 * constructor connects and registers, and the counting methods then scan the stored list anew on
 * each call, so their results grow as the event loop runs.
 */
#include "support/raw_signaling_client.h"

#include "peer_rtc/local_signaling.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/util.h"
#include "support/qt_helpers.h"

RawSignalingClient::RawSignalingClient(int port, QString id, QString key)
    : id_(std::move(id))
{
    const peer_rtc::SignalingSettings settings = localSignaling(port, std::move(key));
    auto options = std::make_shared<peer_rtc::PeerOptions>(settings.iceConfig(), settings);
    socket_ = std::make_unique<peer_rtc::Socket>(options);
    // Connected before start, so no frame is missed; the frame is stored before the signal, so a
    // slot already finds it in frames().
    QObject::connect(socket_.get(), &peer_rtc::Socket::message, this, [this](const Json& frame) {
        frames_.append(frame);
        Q_EMIT received(frame);
    });
    socket_->start(id_, peer_rtc::Util::instance().randomToken());
}

RawSignalingClient::~RawSignalingClient()
{
    socket_->dispose();
}

bool RawSignalingClient::waitOpen(std::chrono::milliseconds limit)
{
    // OPEN is looked up among the stored frames, so a call made after it arrived succeeds at once.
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

int RawSignalingClient::addressFrames() const
{
    int count = 0;
    for (const Json& frame : frames_) {
        const std::string type = frame.value("type", std::string());
        const Json payload = frame.value("payload", Json());
        // An OFFER whose payload lacks "sdp" is a note and is not counted here.
        const bool described = payload.is_object() && payload.contains("sdp");
        count += type == "CANDIDATE" || ((type == "OFFER" || type == "ANSWER") && described);
    }
    return count;
}

int RawSignalingClient::notesOf(const char* type) const
{
    int count = 0;
    for (const Json& frame : frames_) {
        const Json payload = frame.value("payload", Json());
        count += frame.value("type", std::string()) == "OFFER" && payload.is_object()
            && !payload.contains("sdp") && payload.value("type", std::string()) == type;
    }
    return count;
}
