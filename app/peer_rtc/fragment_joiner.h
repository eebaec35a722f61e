#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace peer_rtc {

// Joins the fragment frames of a data channel (see ChannelFrames), each parsed already, back
// into messages. The channel is ordered, so one message's fragments arrive together and in
// order; anything else is dropped along with the message it interrupts.
class FragmentJoiner {
public:
    // A joined message larger than this is dropped, unless another cap is given.
    static constexpr qsizetype maxJoinedBytes = 1024 * 1024;
    // What a device that proved the pair secret may send in one message, and the longest this
    // program sends: a deletion log at its bound travels in one message, as a JSON string.
    static constexpr qsizetype maxProvenJoinedBytes = 16 * 1024 * 1024;

    struct Outcome {
        // The whole message, when this fragment was its last.
        std::optional<QByteArray> message;
        // Set once for a message that grew past maxJoinedBytes.
        std::optional<QString> error;
    };

    Outcome add(const Json& frame, qsizetype maxBytes = maxJoinedBytes);
    // A frame that could not be read: the message it belongs to cannot be whole.
    void reset();

private:
    std::optional<qint64> id_;
    qint64 count_ = 0;
    qint64 next_ = 0;
    QByteArray joined_;
};

} // namespace peer_rtc
