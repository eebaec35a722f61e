#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace peer_rtc {

// One data channel of a peer connection, on the UI thread. Its peer connection creates it and
// feeds it what the channel reports; it lives as long as that peer connection. The WebRTC
// stack behind it is loaded on first use (RtcPeerConnection::create).
class RtcDataChannel : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Open, Closing, Closed };

    ~RtcDataChannel() override;

    const QString& label() const { return label_; }
    State state() const { return state_; }
    // Bytes handed to the channel and not yet sent.
    virtual quint64 bufferedAmount() const = 0;
    // bufferedAmountLow is emitted when the buffered amount falls to this many bytes.
    virtual void setBufferedAmountLowThreshold(quint64 bytes) = 0;

    // Hands one text message (UTF-8, no NUL) to the channel; false when the channel is closing
    // or closed. The WebRTC stack drops a message longer than its limit without a word, so
    // callers keep to maxMessageBytes.
    virtual bool sendText(const QByteArray& utf8) = 0;
    // The same for a binary message. The program itself sends text only; other implementations
    // may send bytes.
    virtual bool sendBytes(const QByteArray& bytes) = 0;

    // The longest message the WebRTC stack passes on.
    static constexpr int maxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // Each state the channel reports, in order, from the first on.
    void stateChanged(peer_rtc::RtcDataChannel::State state);
    void textMessage(QByteArray utf8);
    void binaryMessage(QByteArray bytes);
    void bufferedAmountLow();

protected:
    RtcDataChannel(QString label, QObject* owner);

    // The state as first found, without a report.
    void setInitialState(State state) { state_ = state; }
    // A new state, reported.
    void reportState(State state);

private:
    QString label_;
    State state_ = State::Connecting;
};

} // namespace peer_rtc
