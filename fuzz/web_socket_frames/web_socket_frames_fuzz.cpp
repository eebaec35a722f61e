// Reads what a websocket server may send once the handshake is done: the bytes of its frames,
// cut into pieces wherever the input says, for a reader with a small cap. The server is a third
// party; whatever lengths its frames declare (up to the 64-bit limit, in a continuation after a
// held fragment too), the reader never holds more than its cap of a message, never hands on a
// longer text, and reads nothing after it stopped.
#include "peer_rtc/web_socket_frame_reader.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// A control frame's payload is at most this long.
constexpr qsizetype kMaxControlBytes = 125;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the cap, the second how the rest is cut into pieces.
    const qsizetype cap = 1 + qsizetype(data[0]) * 17;
    const qsizetype piece = 1 + qsizetype(data[1]) % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const qsizetype length = qsizetype(size - 2);

    peer_rtc::WebSocketFrameReader reader(cap);
    bool stopped = false;
    for (qsizetype at = 0; at < length; at += piece) {
        QList<peer_rtc::WebSocketFrameReader::Event> events;
        const bool doneBefore = reader.isDone();
        reader.feed(bytes + at, std::min(piece, length - at), events);
        check(!doneBefore || events.isEmpty());
        check(reader.heldBytes() <= cap + kMaxControlBytes);
        for (const auto& event : events) {
            check(!stopped);
            switch (event.kind) {
            case peer_rtc::WebSocketFrameReader::Event::Kind::Text:
                check(event.payload.size() <= cap);
                break;
            case peer_rtc::WebSocketFrameReader::Event::Kind::Dropped:
                check(event.size >= 0 && event.payload.isEmpty());
                break;
            case peer_rtc::WebSocketFrameReader::Event::Kind::Ping:
            case peer_rtc::WebSocketFrameReader::Event::Kind::Pong:
                check(event.payload.size() <= kMaxControlBytes);
                break;
            case peer_rtc::WebSocketFrameReader::Event::Kind::Close:
            case peer_rtc::WebSocketFrameReader::Event::Kind::ProtocolError:
                check(event.payload.size() <= kMaxControlBytes);
                stopped = true;
                break;
            }
        }
        check(stopped == reader.isDone());
    }
    return 0;
}
