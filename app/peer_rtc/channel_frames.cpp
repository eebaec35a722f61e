#include "peer_rtc/channel_frames.h"

#include "base/json.h"

namespace peer_rtc {

namespace {

constexpr char kHeartbeatStart[] = R"({"type":"rtc-heartbeat")";
constexpr char kFragmentStart[] = R"({"type":"rtc-fragment")";
// Room for everything of a fragment frame but its text.
constexpr int kFragmentOverhead = 128;

// Length of one byte once written inside a JSON string.
int escapedLength(unsigned char byte)
{
    switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return byte < 0x20 ? 6 : 1;
    }
}

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

QByteArray ChannelFrames::heartbeat()
{
    return QByteArray(kHeartbeatStart) + '}';
}

ChannelFrames::Kind ChannelFrames::kindOf(const QByteArray& frame)
{
    if (frame.startsWith(kHeartbeatStart))
        return Kind::Heartbeat;
    if (frame.startsWith(kFragmentStart))
        return Kind::Fragment;
    return Kind::Message;
}

QList<QByteArray> ChannelFrames::split(const QByteArray& message, quint32 messageId, int maxBytes)
{
    if (message.size() <= maxBytes)
        return { message };
    const int budget = maxBytes - kFragmentOverhead;
    QList<QByteArray> pieces;
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = start;
        int written = 0;
        while (end < message.size()) {
            const int length = escapedLength(static_cast<unsigned char>(message[end]));
            if (written + length > budget)
                break;
            written += length;
            ++end;
        }
        // Never cut inside a character: step back to its first byte.
        while (end < message.size() && end > start
            && isContinuationByte(static_cast<unsigned char>(message[end])))
            --end;
        if (end == start) {
            // A budget smaller than one character still moves on by a whole character.
            for (++end; end < message.size() && isContinuationByte(static_cast<unsigned char>(message[end]));)
                ++end;
        }
        pieces.append(message.mid(start, end - start));
        start = end;
    }
    QList<QByteArray> frames;
    frames.reserve(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Json frame { { "type", "rtc-fragment" }, { "id", messageId }, { "index", i },
            { "count", pieces.size() }, { "data", pieces[i].toStdString() } };
        frames.append(jsonDump(frame));
    }
    return frames;
}

} // namespace peer_rtc
