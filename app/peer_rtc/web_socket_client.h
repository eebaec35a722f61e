#pragma once

#include "peer_rtc/web_socket_frame_reader.h"
#include "peer_rtc/web_socket_handshake.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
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
//
// What the client writes is bounded by what the server reads. In answer to the server's bytes
// it writes only pongs (one owed at a time: a ping that comes while anything of ours still waits
// unsent replaces the ping owed before, and only the latest is answered once the rest has gone),
// one close frame, and nothing else; the TLS layer beneath answers a key update with one of its
// own. Everything written, its own texts and the TLS layer's records included, waits unsent at
// most kMaxUnsentBytes, checked at every write and every read, and every kUnsentCheckMs besides
// (the TLS layer answers records that never reach us). A server that does not take it
// (past that bound, or bytes left waiting writeStallMs with none taken by the network) has
// stopped reading us, and the connection is dropped as a lost one: reading on against a server
// that never reads would serve nobody, and stopping would leave both ends waiting for ever.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    // Decrypted bytes held, at most, before they are read; also what the TLS layer takes in
    // from the network in one go.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    // What one turn of the event loop reads at most: this many bytes, or this many frames; the
    // rest is read on the next turn.
    static constexpr qint64 kTurnReadBytes = 64 * 1024;
    static constexpr int kTurnFrames = 1024;
    // For as long as the connection lasts, what waits unsent is checked this often too.
    static constexpr int kUnsentCheckMs = 10;
    // After a close frame either way, the server has this long to end the connection before it
    // is cut.
    static constexpr int kCloseWaitMs = 1000;
    // Bytes written and not yet taken by the network, at most...
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // ...give or take what the TLS layer writes between two of our checks: its answers to what it
    // reads in one go (a read buffer's worth of records, each answered by one about as long, and
    // what it has read ahead of the buffer), with room to spare.
    static constexpr qint64 kUnsentSlackBytes = 4 * kReadBufferBytes;
    // How long written bytes may wait with none of them taken, unless set otherwise.
    static constexpr int kWriteStallMs = 15000;

    explicit WebSocketClient(qsizetype maxMessageBytes, QObject* parent = nullptr);
    ~WebSocketClient() override;

    // Connects to a "wss://" URL and opens the websocket. Once per client.
    void open(const QUrl& url);
    // What open() trusts, instead of the app's own configuration read when it opens.
    void setSslConfiguration(const QSslConfiguration& configuration) { configuration_ = configuration; }
    // The handshake is done and no close has begun.
    bool isOpen() const { return state_ == State::Open; }
    // Writes one text message as a single masked frame; dropped unless open.
    bool sendText(const QByteArray& utf8);
    // Begins the closing handshake (code 1000); before the websocket is open, ends at once.
    void close();
    // Ends the connection at once.
    void abort();
    // How long written bytes may wait with none of them taken before the connection is dropped.
    void setWriteStallMs(int ms) { writeStallMs_ = ms; }
    // What waits unsent: bytes written and not yet taken by the network, and the owed pong.
    qint64 unsentBytes() const;
    // Called whenever the bound on what waits unsent was checked, with what waited.
    void setUnsentWatcher(std::function<void(qint64)> watcher) { unsentWatcher_ = std::move(watcher); }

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
    void onBytesTaken();
    // Reads the frames in these bytes; how many there were.
    int readFrames(const char* data, qsizetype size);
    void answerPing(const QByteArray& payload);
    void sendOwedPong();
    bool sendFrame(int opcode, const QByteArray& payload);
    bool write(const QByteArray& bytes);
    // Whatever wrote it (a frame of ours, the TLS layer in answer to the server's records), what
    // waits unsent is within kMaxUnsentBytes, and the stall wait runs while anything does; past
    // the bound the connection is dropped. False when it is (or was) dropped.
    bool holdUnsentToBound();
    void sendClose(quint16 code);
    void beginClosing();
    void drop();
    void finish();
    // Bytes written that the socket still holds (before and after encryption).
    qint64 backlog() const;

    State state_ = State::Idle;
    QPointer<QSslSocket> socket_;
    std::optional<WebSocketHandshake> handshake_;
    WebSocketFrameReader reader_;
    QByteArray scratch_;
    QTimer* closeTimer_ = nullptr;
    QTimer* stallTimer_ = nullptr;
    QTimer* unsentTimer_ = nullptr;
    QTimer* readTimer_ = nullptr;
    int writeStallMs_ = kWriteStallMs;
    // The payload of the latest ping not yet answered.
    std::optional<QByteArray> owedPong_;
    std::function<void(qint64)> unsentWatcher_;
    std::optional<QSslConfiguration> configuration_;
    bool closeSent_ = false;
    bool dropping_ = false;
};

} // namespace peer_rtc
