#pragma once

#include "peer_rtc/web_socket_frame_reader.h"
#include "peer_rtc/web_socket_handshake.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class QSslSocket;
class QTimer;

namespace peer_rtc {

// A websocket client over TLS (RFC 6455, the client's side): text messages in and out, pings
// answered, closes answered. It trusts what every TLS client of the app trusts.
//
// Whatever the server relays, only the connection's own faults end it: a message longer than
// the cap (or a binary one) is passed over as it streams in, never held whole, and the
// connection goes on.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    // Decrypted bytes held, at most, before they are read: the most one turn of the event loop
    // reads.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    // After our close frame, the server has this long to answer before the connection is cut.
    static constexpr int kCloseWaitMs = 1000;

    explicit WebSocketClient(qsizetype maxMessageBytes, QObject* parent = nullptr);
    ~WebSocketClient() override;

    // Connects to a "wss://" URL and opens the websocket. Once per client.
    void open(const QUrl& url);
    // The handshake is done and no close has begun.
    bool isOpen() const { return state_ == State::Open; }
    // Writes one text message as a single masked frame; dropped unless open.
    bool sendText(const QByteArray& utf8);
    // Begins the closing handshake (code 1000); before the websocket is open, ends at once.
    void close();
    // Ends the connection at once.
    void abort();

Q_SIGNALS:
    // The handshake is done.
    void connected();
    void textMessage(const QByteArray& utf8);
    // A message was passed over unread; `bytes` is its length.
    void messageDropped(qint64 bytes);
    // The connection ended (whether or not it ever opened); once, and nothing follows it.
    void disconnected();

private:
    enum class State { Idle, Connecting, Open, Closing, Closed };

    void onEncrypted();
    void onReadyRead();
    void readFrames(const char* data, qsizetype size);
    void sendFrame(int opcode, const QByteArray& payload);
    void sendClose(quint16 code);
    void finish();

    State state_ = State::Idle;
    QPointer<QSslSocket> socket_;
    std::optional<WebSocketHandshake> handshake_;
    WebSocketFrameReader reader_;
    QByteArray scratch_;
    QTimer* closeTimer_ = nullptr;
    bool closeSent_ = false;
};

} // namespace peer_rtc
