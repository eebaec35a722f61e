/*
 * Maps message types to their protocol texts and back by scanning one table shared by both
 * directions. Matching is exact, so "open" is not OPEN.
 */
#include "peer_rtc/server_message_type.h"

#include <array>
#include <utility>

namespace peer_rtc {

namespace {

// A new message type needs a row here and a higher array size; without the row its text is refused
// on reading.
const std::array<std::pair<ServerMessageType, const char*>, 10> kWireTexts { {
    { ServerMessageType::Heartbeat, "HEARTBEAT" },
    { ServerMessageType::Candidate, "CANDIDATE" },
    { ServerMessageType::Offer, "OFFER" },
    { ServerMessageType::Answer, "ANSWER" },
    { ServerMessageType::Open, "OPEN" },
    { ServerMessageType::Error, "ERROR" },
    { ServerMessageType::IdTaken, "ID-TAKEN" },
    { ServerMessageType::InvalidKey, "INVALID-KEY" },
    { ServerMessageType::Leave, "LEAVE" },
    { ServerMessageType::Expire, "EXPIRE" },
} };

} // namespace

QString wireText(ServerMessageType type)
{
    for (const auto& [value, text] : kWireTexts) {
        if (value == type)
            return QString::fromLatin1(text);
    }
    // Reached only for a value that has no row in the table.
    return {};
}

std::optional<ServerMessageType> serverMessageTypeFromWire(const QString& text)
{
    for (const auto& [value, wire] : kWireTexts) {
        if (text == QLatin1String(wire))
            return value;
    }
    return std::nullopt;
}

} // namespace peer_rtc
