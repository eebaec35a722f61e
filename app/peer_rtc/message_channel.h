#pragma once

#include "peer_rtc/channel_heartbeat.h"
#include "peer_rtc/fragment_joiner.h"
#include "peer_rtc/rtc_data_channel.h"
#include "peer_rtc/rtc_operation.h"
#include "peer_rtc/rtc_settings.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>

namespace peer_rtc {

// The message layer of one data channel: whole JSON texts out, whatever their length, cut into
// fragments where needed, and the frames that come in (messages and fragments, which the
// connection joins) with our heartbeat frames kept out of sight; sends held back while the
// channel has much buffered. Ends (closed) when the channel closes or the peer falls silent.
class MessageChannel : public QObject {
    Q_OBJECT
public:
    // Sends wait while more than this is buffered...
    static constexpr quint64 highWaterBytes = 2 * 1024 * 1024;
    // ...until the buffered amount falls to this.
    static constexpr quint64 lowWaterBytes = 256 * 1024;

    MessageChannel(RtcDataChannel* channel, const RtcSettings& settings, QObject* parent = nullptr);
    ~MessageChannel() override;

    // Reports the channel's present state (an answering side gets its channel already open).
    // Call once, after connecting to the signals.
    void begin();
    // Sends one message and completes when the channel took it, or when the channel is gone
    // (then nothing more is sent). A message longer than FragmentJoiner::maxProvenJoinedBytes is
    // refused with error().
    QCoro::Task<void> write(QByteArray message);
    // Stops everything: no signal is emitted any more, waiting writes complete.
    void shutdown();
    // Open, and its peer has not missed its heartbeats (ChannelHeartbeat::missedBeats).
    bool heardLately() const;

Q_SIGNALS:
    void opened();
    void closed();
    // A text frame: a message, or a fragment of one.
    void message(QByteArray frame);
    void binary(QByteArray bytes);
    void error(QString message);

private:
    struct Pending {
        QList<QByteArray> frames;
        // Finished once the frames went out or were dropped; none for our own heartbeats.
        std::shared_ptr<RtcOperation> sent;
    };

    void onState(RtcDataChannel::State state);
    void onText(const QByteArray& frame);
    void onBinary(const QByteArray& bytes);
    void end();
    void enqueue(const QByteArray& message, std::shared_ptr<RtcOperation> sent);
    void pump();

    QPointer<RtcDataChannel> channel_;
    ChannelHeartbeat heartbeat_;
    bool open_ = false;
    bool ended_ = false;
    // Frames that came in before the open state did, kMaxEarlyBytes at most.
    static constexpr qsizetype kMaxEarlyBytes = 256 * 1024;
    QList<QByteArray> early_;
    qsizetype earlyBytes_ = 0;
    std::deque<Pending> queue_;
    // Numbers the fragmented messages.
    quint32 nextMessageId_ = 1;
    bool pumping_ = false;
};

} // namespace peer_rtc
