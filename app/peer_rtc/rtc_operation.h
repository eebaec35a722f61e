#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace peer_rtc {

// The outcome of one asynchronous step of a peer connection (making an offer or answer, applying
// a description): the SDP text made, or why it failed.
struct RtcReply {
    QString sdp;
    std::optional<QString> error;
};

// One such step while it runs; finishes exactly once, always on the UI thread's event loop
// (never inside the call that started it).
class RtcOperation : public QObject {
    Q_OBJECT
public:
    bool isFinished() const { return finished_; }
    const RtcReply& reply() const { return reply_; }

    // Records the outcome and emits finished; later calls do nothing.
    void finish(RtcReply reply);
    // finish() on the next turn of the event loop.
    void finishLater(RtcReply reply);

Q_SIGNALS:
    void finished();

private:
    bool finished_ = false;
    RtcReply reply_;
};

} // namespace peer_rtc
