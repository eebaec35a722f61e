/*
 * Turns a server's websocket bytes, cut at any point, into events in stream order. feed gathers a
 * header, startFrame checks it and sets how much payload to expect, feed then routes that payload,
 * and endFrame appends the event once nothing remains. Progress lives in members, so a header or
 * payload may span several calls. Text fragments are joined up to the cap, while longer or binary
 * messages are only counted. After a close frame or a protocol error, further bytes are ignored.
 */
#include "peer_rtc/web_socket_frame_reader.h"

#include <algorithm>
#include <limits>

namespace peer_rtc {

namespace {

constexpr int kContinuation = 0x0;
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;
// A control frame's payload is at most this long.
constexpr qint64 kMaxControlBytes = 125;

// The header's length once its first two bytes are known: 2, 4 or 10 (a server never masks).
int headerLength(const unsigned char* header)
{
    const int length7 = header[1] & 0x7F;
    return length7 == 126 ? 4 : length7 == 127 ? 10 : 2;
}

} // namespace

WebSocketFrameReader::WebSocketFrameReader(qsizetype maxMessageBytes)
    : maxMessageBytes_(maxMessageBytes)
{
}

void WebSocketFrameReader::feed(const char* data, qsizetype size, QList<Event>& events)
{
    qsizetype at = 0;
    while (at < size && !done_) {
        if (state_ == State::Header) {
            const int wanted = headerHave_ < 2 ? 2 : headerLength(header_);
            const qsizetype take = std::min<qsizetype>(wanted - headerHave_, size - at);
            std::copy_n(data + at, take, header_ + headerHave_);
            headerHave_ += int(take);
            at += take;
            // Two bytes are in but the header is longer: go round again so that wanted is worked
            // out anew, say 4 for a length field of 126. Falling through would start the frame
            // without its extended length.
            if (headerHave_ == 2 && headerLength(header_) > 2)
                continue;
            if (headerHave_ == wanted)
                startFrame(events);
            continue;
        }
        const qsizetype take = qsizetype(std::min<qint64>(remaining_, size - at));
        // Control frames may come between the fragments of a message, so they fill their own
        // buffer and leave the message, held or skipped, as it was.
        if (opcode_ >= kClose)
            control_.append(data + at, take);
        else if (skipping_)
            skippedBytes_ = take > std::numeric_limits<qint64>::max() - skippedBytes_
                ? std::numeric_limits<qint64>::max()
                : skippedBytes_ + take;
        else
            message_.append(data + at, take);
        at += take;
        remaining_ -= take;
        if (remaining_ == 0)
            endFrame(events);
    }
}

void WebSocketFrameReader::startFrame(QList<Event>& events)
{
    headerHave_ = 0;
    const unsigned char first = header_[0];
    const unsigned char second = header_[1];
    fin_ = (first & 0x80) != 0;
    opcode_ = first & 0x0F;
    // No extension was agreed, so no reserved bit may be set; a server never masks.
    if ((first & 0x70) != 0 || (second & 0x80) != 0) {
        fail(events);
        return;
    }
    const int length7 = second & 0x7F;
    quint64 length = quint64(length7);
    if (length7 == 126) {
        length = (quint64(header_[2]) << 8) | header_[3];
    } else if (length7 == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | header_[i];
        // With the top bit set the length would turn negative in remaining_ and slip under the
        // size checks.
        if (length >> 63) {
            fail(events);
            return;
        }
    }
    remaining_ = qint64(length);

    switch (opcode_) {
    case kClose:
    case kPing:
    case kPong:
        if (!fin_ || remaining_ > kMaxControlBytes) {
            fail(events);
            return;
        }
        control_.clear();
        break;
    case kText:
    case kBinary:
        if (inMessage_) {
            fail(events);
            return;
        }
        inMessage_ = true;
        message_.clear();
        skippedBytes_ = 0;
        // Only text is ever read; a binary message is nobody's business here.
        skipping_ = opcode_ == kBinary || remaining_ > maxMessageBytes_;
        break;
    case kContinuation:
        if (!inMessage_) {
            fail(events);
            return;
        }
        // The declared length is weighed against the room left: added to what is held, a
        // length near the 64-bit limit would wrap and pass.
        if (!skipping_ && remaining_ > qint64(maxMessageBytes_) - qint64(message_.size())) {
            skipping_ = true;
            // Bytes already held count as skipped too: with a cap of 65536 and 40000 held, a
            // fragment of 30000 exceeds the 25536 left, and the final count is 70000.
            skippedBytes_ = message_.size();
            message_ = QByteArray();
        }
        break;
    default:
        fail(events);
        return;
    }
    state_ = State::Payload;
    // An empty frame ends here, since feed's loop would not reach it until more bytes came.
    if (remaining_ == 0)
        endFrame(events);
}

void WebSocketFrameReader::endFrame(QList<Event>& events)
{
    state_ = State::Header;
    switch (opcode_) {
    case kClose:
        events.append({ Event::Kind::Close, control_, control_.size() });
        done_ = true;
        return;
    case kPing:
        events.append({ Event::Kind::Ping, control_, control_.size() });
        return;
    case kPong:
        events.append({ Event::Kind::Pong, control_, control_.size() });
        return;
    default:
        break;
    }
    // More fragments follow: inMessage_ stays set, so that a continuation is accepted and a new
    // text or binary frame refused.
    if (!fin_)
        return;
    inMessage_ = false;
    if (skipping_) {
        skipping_ = false;
        events.append({ Event::Kind::Dropped, {}, skippedBytes_ });
        skippedBytes_ = 0;
        return;
    }
    events.append({ Event::Kind::Text, std::exchange(message_, QByteArray()), 0 });
}

// Events from earlier frames stay in the list ahead of the error; done_ then ends feed's loop,
// leaving the rest of its input unread.
void WebSocketFrameReader::fail(QList<Event>& events)
{
    done_ = true;
    message_ = QByteArray();
    events.append({ Event::Kind::ProtocolError, {}, 0 });
}

} // namespace peer_rtc
