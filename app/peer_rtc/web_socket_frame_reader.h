#pragma once

#include <QByteArray>
#include <QList>

namespace peer_rtc {

// Reads what a websocket server sends its client (RFC 6455), piece by piece as the bytes
// arrive, into whole text messages and control frames. A message longer than its cap, and any
// binary message, is passed over as it streams by: its payload is counted, never kept.
class WebSocketFrameReader {
public:
    struct Event {
        enum class Kind {
            // A whole text message (its frames joined).
            Text,
            Ping,
            Pong,
            // The server's close frame; `payload` holds its code and reason.
            Close,
            // A message passed over unread; `size` is how many payload bytes it had.
            Dropped,
            // The server broke the framing rules; nothing after it can be read.
            ProtocolError,
        };
        Kind kind;
        QByteArray payload;
        qint64 size = 0;
    };

    explicit WebSocketFrameReader(qsizetype maxMessageBytes);

    // Reads `size` bytes and appends what they complete to `events`. After a ProtocolError or
    // a Close, the rest is not read.
    void feed(const char* data, qsizetype size, QList<Event>& events);

    bool isDone() const { return done_; }
    // Bytes of payload held right now: never more than the cap, plus a control frame's few.
    qsizetype heldBytes() const { return message_.size() + control_.size(); }

private:
    enum class State { Header, Payload };

    void startFrame(QList<Event>& events);
    void endFrame(QList<Event>& events);
    void fail(QList<Event>& events);

    qsizetype maxMessageBytes_;
    State state_ = State::Header;
    // The header read so far (at most 14 bytes: a server's frames are never masked).
    unsigned char header_[14] = {};
    int headerHave_ = 0;
    // The frame being read.
    bool fin_ = false;
    int opcode_ = 0;
    qint64 remaining_ = 0;
    // A control frame's payload, or the message being joined.
    QByteArray control_;
    QByteArray message_;
    bool inMessage_ = false;
    bool skipping_ = false;
    qint64 skippedBytes_ = 0;
    bool done_ = false;
};

} // namespace peer_rtc
