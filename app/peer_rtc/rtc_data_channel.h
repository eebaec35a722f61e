#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

struct _GObject;

namespace peer_rtc {

class RtcPeerConnection;
struct RtcConnectionShared;

// One data channel of a webrtcbin peer connection, on the UI thread. Its peer connection
// creates it and feeds it what the channel reports; it lives as long as that peer connection.
class RtcDataChannel : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Open, Closing, Closed };

    ~RtcDataChannel() override;

    const QString& label() const { return label_; }
    State state() const { return state_; }
    // Bytes handed to the channel and not yet sent.
    quint64 bufferedAmount() const;
    // bufferedAmountLow is emitted when the buffered amount falls to this many bytes.
    void setBufferedAmountLowThreshold(quint64 bytes);

    // Hands one text message (UTF-8, no NUL) to the channel; false when the channel is closing
    // or closed. webrtcbin drops a message longer than its limit without a word, so callers
    // keep to maxMessageBytes.
    bool sendText(const QByteArray& utf8);
    // The same for a binary message. The program itself sends text only; other implementations
    // may send bytes.
    bool sendBytes(const QByteArray& bytes);

    // The longest message webrtcbin passes on.
    static constexpr int maxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // Each state the channel reports, in order, from the first on.
    void stateChanged(peer_rtc::RtcDataChannel::State state);
    void textMessage(QByteArray utf8);
    void binaryMessage(QByteArray bytes);
    void bufferedAmountLow();

private:
    friend class RtcPeerConnection;
    friend struct RtcConnectionShared;
    struct RtcConnectionShared;
    RtcDataChannel(_GObject* channel, RtcPeerConnection* owner);

    void reportState(State state);

    _GObject* channel_;
    QString label_;
    State state_ = State::Connecting;
};

} // namespace peer_rtc
