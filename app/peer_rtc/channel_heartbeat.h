#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace peer_rtc {

// The liveness check of an open data channel. A peer that was killed leaves webrtcbin's
// connection "connected" for ever, so both sides send a heartbeat frame every `interval`, and a
// peer from which no frame at all came for `silenceLimit` is taken to be gone. The silence is
// measured from the channel's opening: a peer killed before its first heartbeat went out is
// gone all the same, and nothing else would ever end its channel. Time this thread itself stood
// still (a tick that came late) is not the peer's silence: its frames wait to be read.
class ChannelHeartbeat : public QObject {
    Q_OBJECT
public:
    ChannelHeartbeat(std::chrono::milliseconds interval, std::chrono::milliseconds silenceLimit,
        QObject* parent = nullptr);

    // From the channel's opening: beats start and silence is measured.
    void start();
    void stop();
    // Any frame from the peer, a heartbeat or anything else.
    void frameArrived();
    // Since start, nothing came for longer than a live peer leaves between two heartbeats of its
    // own, twice over: it has missed its beats, though the silence limit has not run out yet.
    bool missedBeats() const;

Q_SIGNALS:
    // Time to send our heartbeat.
    void beat();
    // The peer has been silent too long; emitted once, after which the check stops.
    void silent();

private:
    void tick();
    // Since the last frame, less the time this thread stood still.
    std::chrono::milliseconds silence() const;

    std::chrono::milliseconds interval_;
    std::chrono::milliseconds silenceLimit_;
    QTimer timer_;
    QElapsedTimer sinceLastFrame_;
    QElapsedTimer sinceTick_;
    qint64 stoodStillMs_ = 0;
};

} // namespace peer_rtc
