#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace peer_rtc {

// The liveness check of an open data channel. A peer that was killed leaves webrtcbin's
// connection "connected" for ever, so both sides send a heartbeat frame every `interval`; a
// peer that has sent at least one is taken to be gone once no frame at all came from it for
// `silenceLimit`. A peer that never sends one (another implementation) is never held to it.
class ChannelHeartbeat : public QObject {
    Q_OBJECT
public:
    ChannelHeartbeat(std::chrono::milliseconds interval, std::chrono::milliseconds silenceLimit,
        QObject* parent = nullptr);

    // From the channel's opening: beats start and silence is measured.
    void start();
    void stop();
    // Any frame from the peer; `heartbeat` when it was one.
    void frameArrived(bool heartbeat);

Q_SIGNALS:
    // Time to send our heartbeat.
    void beat();
    // The peer has been silent too long; emitted once, after which the check stops.
    void silent();

private:
    void tick();

    std::chrono::milliseconds silenceLimit_;
    QTimer timer_;
    QElapsedTimer sinceLastFrame_;
    bool held_ = false;
};

} // namespace peer_rtc
