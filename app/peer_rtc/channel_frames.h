#pragma once

#include <QByteArray>
#include <QList>

namespace peer_rtc {

// The frames a data connection writes on its channel besides the messages themselves, each a
// JSON object whose "type" no pairing or sync message uses: a heartbeat, and the fragments of a
// message longer than the channel carries in one piece.
//   {"type":"rtc-heartbeat"}
//   {"type":"rtc-fragment","id":<message number>,"index":<0..count-1>,"count":<n>,"data":<text>}
// Joining the "data" texts of one message's fragments in order gives its JSON text back.
class ChannelFrames {
public:
    enum class Kind { Message, Heartbeat, Fragment };

    static QByteArray heartbeat();
    // What a received frame is. Our own frames start with their "type", so the start tells.
    static Kind kindOf(const QByteArray& frame);

    // The frames that carry `message` (UTF-8 JSON text), each at most `maxBytes` long: the
    // message itself when it fits, else its fragments numbered `messageId`. The pieces are cut
    // between characters, so each one's text is valid UTF-8.
    static QList<QByteArray> split(const QByteArray& message, quint32 messageId, int maxBytes);
};

} // namespace peer_rtc
